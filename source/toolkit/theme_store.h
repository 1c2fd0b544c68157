#pragma once
// The theme as packed colours, safe to read from any thread (the results upload reads it while
// the application thread may be changing it). No drawing dependency.

#include <array>
#include <cstdint>
#include <string>

// Four colours 0xRRGGBB in the order "CLCK", "ACNT", "FOCU", "BODY".
using ColorTheme = std::array<uint32_t, 4>;

inline constexpr ColorTheme kDefaultColorTheme{0x0B6E4F, 0x07A0C3, 0xB5F44A, 0x88075F};
inline constexpr const char* kThemeColorNames[4] = {"CLCK", "ACNT", "FOCU", "BODY"};

// Written by SetThemeColors (toolkit/theme.h), which also updates the toolkit's drawing copy;
// call that instead. Bits above the low 24 are dropped.
void StoreThemeColors(const ColorTheme& theme);
ColorTheme LoadThemeColors();

// The theme as "rrggbb-rrggbb-rrggbb-rrggbb" in lowercase hex, e.g. "0b6e4f-07a0c3-b5f44a-88075f".
std::string GetThemeColorsHex();
