// The application's clock and identity texts.
#pragma once
#include <cstdint>

// The one application object; null until the application entry sets it, never cleared afterwards by
// the application (tests may). Only its being set matters to the clock.
void SetActiveApplication(const void* app);
const void* ActiveApplication();

// Records the start mark: a bx::getHPCounter value taken at the end of the application's init.
void SetApplicationStartMark(int64_t hpCounter);

// Seconds since the start mark on the high-resolution counter; 0 while no application is active or
// its start mark is not yet recorded. Safe on any thread.
float SecondsSinceStart();
// The same clock read at a bx::getHPCounter value taken earlier (an input event's); 0 as above.
float SecondsSinceStartAt(int64_t hpCounter);

// "Brennova Veltrim v" and the project version, e.g. "Brennova Veltrim v1.0.8".
const char* GetVersionText();

// "Linux Edition".
const char* GetEditionText();
