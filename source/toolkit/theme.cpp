/*
 * Serves the drawing theme from the context and prints a diagnostics line. SetThemeColors passes
 * one set of packed colours to both the locked store and the context, then derives the text
 * colours from the converted fills, so its second loop depends on the first.
 */
#include "toolkit/theme.h"

#include <cstdio>

#include "nanovg/nanovg_additions.h"
#include "toolkit/gui_context.h"

const std::array<NVGcolor, 4>& GetThemeColors() {
    return GetGuiContext().theme;
}

const std::array<NVGcolor, 4>& GetThemeTextColors() {
    return GetGuiContext().themeTextColors;
}

void SetThemeColors(const ColorTheme& theme) {
    GuiContext& g = GetGuiContext();
    StoreThemeColors(theme); // the copy other threads read
    for (size_t i = 0; i < g.theme.size(); ++i) {
        g.theme[i] = nvgColorFromHex(static_cast<int>(theme[i] & 0xFFFFFFu));
    }
    for (size_t i = 0; i < g.theme.size(); ++i) {
        // A luminance of exactly 0.5 takes black.
        g.themeTextColors[i] = nvgColorLuminance(&g.theme[i]) < 0.5f ? kGuiWhite : kGuiBlack;
    }
}

void DrawGuiDebugInfo(int32_t rawMouseX, int32_t rawMouseY, float pixelScale, float windowScale) {
    const GuiContext& g = GetGuiContext();
    NVGcontext* vg = g.nvg;
    // The context pointer is null until a frame has begun.
    if (!vg) {
        return;
    }
    char text[100];
    std::snprintf(text, sizeof(text), "PS(%.2f) WS(%.2f) M1(%d,%d) M2(%d,%d) LB(%d) FW(%lu) CW(%lu)",
                  pixelScale, windowScale, rawMouseX, rawMouseY, g.mouseX, g.mouseY, g.leftState,
                  static_cast<unsigned long>(g.hotId), static_cast<unsigned long>(g.activeId));
    // Drops any transform, scissor or alignment left by earlier drawing.
    nvgReset(vg);
    nvgFontSize(vg, 32.0f);
    nvgFontFace(vg, "sans");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
    nvgText(vg, 5.0f, 32.0f, text, nullptr);
}
