#pragma once
// The theme colours as the toolkit draws with them, and its diagnostics line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "nanovg.h"
#include "toolkit/theme_store.h"

inline constexpr NVGcolor kGuiWhite{{{1.0f, 1.0f, 1.0f, 1.0f}}};
inline constexpr NVGcolor kGuiBlack{{{0.0f, 0.0f, 0.0f, 1.0f}}};

// The four colours in the order "CLCK", "ACNT", "FOCU", "BODY".
const std::array<NVGcolor, 4>& GetThemeColors();

// The theme colours by name, as indices into GetThemeColors(); the names are the labels the
// "ThemeColors" widget shows. Click fills the main buttons, accent the chosen ones, focus a hovered
// button and body is the base of the sub-windows' and disk cards' fills.
enum ThemeColorName : size_t { kThemeClick = 0, kThemeAccent = 1, kThemeFocus = 2, kThemeBody = 3 };
inline const NVGcolor& ThemeColor(ThemeColorName name) {
    return GetThemeColors()[name];
}
// White or black: the text colour readable on each theme colour.
const std::array<NVGcolor, 4>& GetThemeTextColors();
// Replaces the theme (four 0xRRGGBB numbers) and its text colours.
void SetThemeColors(const ColorTheme& theme);

// One line of diagnostics (scales, pointer, button, hot and active ids) at the top left.
void DrawGuiDebugInfo(int32_t rawMouseX, int32_t rawMouseY, float pixelScale, float windowScale);
