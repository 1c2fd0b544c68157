// The widgets demo: a window with most of the toolkit's widget types at work, a confirmation dialog
// re-centred every frame and an empty draggable window. Application thread only.
#include "app/windows/windows.h"

#include <string>
#include <vector>

#include "entry/entry.h"
#include "toolkit/gui.h"
#include "toolkit/slider_state.h"
#include "toolkit/text_view_state.h"

namespace {

const NVGcolor kWindowFill = nvgRGBA(28, 30, 34, 255);
const NVGcolor kWhite = nvgRGBA(255, 255, 255, 255);

} // namespace

// Rebuilds all three windows from scratch on each call. What must outlast a frame (texts,
// selection, slider value, rectangles, shown flags) lives in `state.widgetsDemoWindow`, which the
// widgets get by pointer.
void DrawWidgetsDemo(AppState& state, float W, float H) {
    WidgetsDemoState& d = state.widgetsDemoWindow;
    // Filled on the first frame only; later frames find the list non-empty and keep it.
    if (d.effects.empty())
        d.effects = {"Effects", "Textures", "Verices", "Shaders"};

    // Widgets name no window: they belong to the last one added, with coordinates relative to it,
    // so the order of calls matters.
    AddWindow("Ravo Widgets Demo", &d.demoRect, &d.demoShown, 7, kWindowFill);
    if (!d.demoShown) {
        // Closed: the framework's exit path ends the loop, so teardown runs and the process exits with 0.
        entry::exitRequested() = true;
        return;
    }
    AddSearchBox("Search", GuiRect{10, 45, 280, 25});
    AddDropDown(&d.effects, &d.selectedEffect, GuiRect{10, 85, 280, 28});
    AddLabel("Login", false, "sans", GuiRect{10, 130, 280, 20}, kWhite, 18);
    AddEditBox("Email", &d.email, false, GuiRect{10, 155, 280, 28});
    AddEditBox("Password", &d.password, true, GuiRect{10, 190, 280, 28});
    AddCheckBox("Remember me", &d.remember, GuiRect{10, 228, 140, 28});
    AddButton("Sign in", true, 0, 0, 0, GuiRect{148, 228, 140, 28}, nvgRGBA(0, 96, 128, 255), 0);
    AddLabel("Diameter", false, "sans", GuiRect{10, 273, 280, 20}, kWhite, 18);
    AddSlider(&d.diameter, GuiRect{10, 298, 170, 28});
    // Edits the same number as the slider above, so a change in either shows in both.
    AddEditBoxNum(&d.diameter.value, "px", GuiRect{190, 298, 100, 28});
    // Set before the dialog is added below, so it can appear in this same frame.
    if (AddButton("Delete", true, 0, 0, 0, GuiRect{10, 353, 160, 28}, nvgRGBA(128, 16, 8, 255), 0))
        d.confirmShown = true;
    AddButton("Cancel", true, 0, 0, 0, GuiRect{180, 353, 110, 28}, nvgRGBA(0, 0, 0, 0), 0);
    AddLabel("Summary", false, "sans", GuiRect{310, 40, 280, 20}, kWhite, 18);
    AddTextView(&d.summary, GuiRect{310, 60, 180, 200});

    // Only the position is rewritten: W = 1000 and H = 600 give 380 and 240. The dialog thus
    // follows a resize, and a dragged position would not last.
    d.confirmRect[0] = W / 2 - 120;
    d.confirmRect[1] = H / 2 - 60;
    AddWindow("Please confirm", &d.confirmRect, &d.confirmShown, 0x1C, kWindowFill);
    AddLabel("Do you want to delete this file?", false, "sans", GuiRect{30, 40, 280, 20}, kWhite, 18);
    // Both answers only hide the dialog; no file is touched.
    if (AddButton("Yes", true, 0, 0, 0, GuiRect{50, 80, 60, 28}, nvgRGBA(16, 128, 16, 255), 0))
        d.confirmShown = false;
    if (AddButton("No", true, 0, 0, 0, GuiRect{120, 80, 60, 28}, nvgRGBA(128, 16, 16, 255), 0))
        d.confirmShown = false;

    AddWindow("Hello", &d.helloRect, &d.helloShown, 2, kWindowFill);
}
