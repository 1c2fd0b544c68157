// The headless window layer: no window exists; every window operation is recorded as a line of text
// ("resizeWindow 0 800 600") and the queries answer fixed values. For tests and for running the
// framework without a display.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace entry::headless {

constexpr int32_t kScreenWidth = 1920;
constexpr int32_t kScreenHeight = 1080;

// The recorded operations in call order (any thread).
std::vector<std::string> recordedCalls();
void clearRecordedCalls();

// The backing scale (pixels per point) that windowBackingScale answers; 1.0 at start.
void setBackingScale(float scale);

// What isWindowUnseen answers for window 0 (false at start): as if the window were minimised or hidden.
void setWindowUnseen(bool unseen);

} // namespace entry::headless
