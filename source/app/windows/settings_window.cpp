// The settings window: interface scale, colour theme, and the credits and feedback pages. Every change
// is applied at once and written to the settings file off this thread (SaveSettings); a change that could
// not be saved says why under the scale buttons. Application thread only.
#include "app/windows/windows.h"

#include "app/settings.h"
#include "common/app_clock.h"
#include "entry/entry.h"
#include "entry/window.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/gui.h"
#include "upload/results_server.h"

namespace {

// The colour of the line that says the settings were not saved (the results window's for a failed export).
constexpr NVGcolor kSaveFailureColor{{{1.0f, 128 / 255.0f, 128 / 255.0f, 1.0f}}};

// The name shown for the active theme: its name, else its raw colour text (names stay paired with the
// valid themes even when an invalid text came before); empty when no theme is chosen.
std::string ThemeName(const AppState& state) {
    return ColorThemeLabel(state, state.colorThemeIndex);
}

void ChooseTheme(AppState& state, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= state.colorThemes.size()) {
        return;
    }
    state.colorThemeIndex = index;
    SetThemeColors(state.colorThemes[static_cast<size_t>(index)]);
    SaveSettings(state);
}

} // namespace

int32_t PreviousThemeIndex(int32_t index, size_t count) {
    if (count == 0) {
        return -1;
    }
    if (index < 1 || static_cast<size_t>(index) > count) {
        return static_cast<int32_t>(count - 1);
    }
    return index - 1;
}

int32_t NextThemeIndex(int32_t index, size_t count) {
    if (count == 0) {
        return -1;
    }
    if (index < 0 || static_cast<size_t>(index) + 1 >= count) {
        return 0;
    }
    return index + 1;
}

void DrawSettingsWindow(AppState& state, bool* shown, float W, float H) {
    if (shown == nullptr || !*shown) {
        return;
    }
    const NVGcolor click = ThemeColor(kThemeClick);
    const NVGcolor accent = ThemeColor(kThemeAccent);
    SettingsWindowState& w = state.settingsWindow;
    if (!w.rectSet) {
        w.rect = GuiRect{W / 2 - 180, H / 2 - 190, 360, 380};
        w.rectSet = true;
    }
    AddWindow("Settings", &w.rect, shown, CloseButton | AlwaysOnTop | Modal,
              nvgScaleColorRGB(ThemeColor(kThemeBody), 0.7f));

    // The version text in the band between the title bar and the scale buttons.
    AddLabel(GetVersionText(), true, "sans", GuiRect{20, 50, 320, 30}, accent, 18);

    struct Scale {
        const char* text;
        float scale;
        float x;
    };
    for (const Scale& s : {Scale{"Small", 0.75f, 20}, Scale{"Normal", 1.0f, 130}, Scale{"Big", 1.5f, 240}}) {
        // The scale chosen, also while a smaller one is in force because the screen is small.
        const float chosen = state.guiScaleAsked > 0.0f ? state.guiScaleAsked : state.guiScale;
        const bool checked = s.scale < 1.0f ? chosen < 1.0f : s.scale > 1.0f ? chosen > 1.0f : chosen == 1.0f;
        if (AddButton(s.text, true, checked ? 0x2713 : 0, 0, 0, GuiRect{s.x, 100, 100, 30}, accent, 0)) {
            state.guiScale = s.scale;
            state.skipFrames = 1;
            int32_t width = static_cast<int32_t>(state.baseWidth);
            int32_t height = static_cast<int32_t>(state.baseHeight);
            if (s.scale < 1.0f) {
                width = static_cast<int32_t>(state.baseWidth * 0.75f);
                height = static_cast<int32_t>(state.baseHeight * 0.75f);
            } else if (s.scale > 1.0f) {
                width = static_cast<int32_t>(static_cast<double>(state.baseWidth) * 1.5);
                height = static_cast<int32_t>(static_cast<double>(state.baseHeight) * 1.5);
            }
            if (FitGuiScaleToScreen(state, entry::mainScreenWidth(), entry::mainScreenHeight())) {
                const std::array<int32_t, 2> size = InitialWindowSize(state);
                width = size[0];
                height = size[1];
            }
            entry::resizeAndCenterWindow(width, height);
            SaveSettings(state);
        }
    }

    // Between the scale buttons and the theme preview, until a later change is saved.
    if (const std::string failure = SettingsSaveFailure(state); !failure.empty()) {
        const std::string line = "Settings not saved: " + failure;
        AddLabel(line.c_str(), true, "sans", GuiRect{10, 131, 340, 18}, kSaveFailureColor, 13);
    }

    const int32_t preview = state.assets.images[kBottomBarImage];
    if (preview > 0) {
        AddImage(preview, 0, GuiRect{20, 150, 320, 120}, GuiRect{0, 0, 8, 8});
    }
    AddThemeColors(GuiRect{40, 170, 280, 50});

    if (!state.colorThemes.empty()) {
        nvgSetImageTint(accent.r, accent.g, accent.b);
        const std::string name = ThemeName(state);
        if (!name.empty()) {
            AddLabel(name.c_str(), true, "sans-bold", GuiRect{56, 230, 248, 30}, accent, 20);
        }
        const int32_t arrow = state.assets.images[kThemeArrowImage];
        const size_t count = state.colorThemes.size();
        if (AddClickableImage(arrow, 0, GuiRect{35, 232, 26, 26}, 0)) {
            ChooseTheme(state, PreviousThemeIndex(state.colorThemeIndex, count));
        }
        if (AddClickableImage(arrow, 0, GuiRect{299, 232, 26, 26}, 180)) {
            ChooseTheme(state, NextThemeIndex(state.colorThemeIndex, count));
        }
    }

    if (AddButton("Credits", true, 0, 0, 0, GuiRect{20, 290, 320, 30}, click, 0)) {
        OpenWebPage(ResultsServerPageUrl("credits"));
    }
    if (AddButton("Feedback", true, 0, 0, 0, GuiRect{20, 330, 320, 30}, click, 0)) {
        OpenWebPage(ResultsServerPageUrl("feedback"));
    }
}
