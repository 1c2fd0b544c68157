// "VolumeInfo": a volume's six properties, and the modal dialog that shows them with the button that
// makes the volume its disk's test volume.
#include <algorithm>

#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "common/number_format.h"
#include "toolkit/gui.h"

using namespace app_widgets;

namespace {

std::string MebibytesText(uint64_t bytes) {
    return std::string(platform::NumberWithCommas(bytes >> 20)) + " MB";
}

} // namespace

std::vector<InfoRow> VolumeInfoRows(const Volume& volume, const VolumeCheckView& check) {
    // One free-space figure, the check's: what the running user may fill, measured when the check ran
    // (the discovery's, which counts root's reserve, only where the check could not measure).
    const char* kChecking = "Checking...";
    // A volume whose file system has not answered discovery has no figures of its own: the rows say so.
    const bool silent = !volume.fileSystemAnswered;
    const std::string free = silent            ? kNotAnsweringText
                             : check.checking  ? kChecking
                             : check.freeBytes ? MebibytesText(*check.freeBytes)
                                               : MebibytesText(volume.freeSpace);
    return {
        {"File system:", FitValueBuffer(volume.FSName), 20},
        {"Capacity:", silent ? kNotAnsweringText : MebibytesText(volume.capacity), 40},
        {"Free space:", free, 60},
        {"Encrypted:", FitValueBuffer(volume.encrypted), 80},
        {"Can test:",
         silent                  ? kNotAnsweringText
         : check.checking        ? kChecking
         : check.refusal.empty() ? "Yes"
                                 : "No",
         100},
        {"Test path:", FitValueBuffer(volume.resolvedPath), 120},
    };
}

namespace {

constexpr float kRefusalTop = 134; // below the last row's baseline (120)
constexpr float kRefusalFontSize = 16;
constexpr float kRefusalLineHeight = 19;

void SetRefusalFont(NVGcontext* nvg) {
    nvgFontFace(nvg, "sans");
    nvgFontSize(nvg, kRefusalFontSize);
    nvgTextLineHeight(nvg, kRefusalLineHeight / kRefusalFontSize);
    nvgTextAlign(nvg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
}

constexpr float kPathTop = 128; // a test path too long for its row goes under it, wrapped, from here
constexpr float kPathLineHeight = 20;
constexpr float kPathGap = 6;

void SetPathFont(NVGcontext* nvg) {
    nvgFontFace(nvg, "sans");
    nvgFontSize(nvg, 18);
    nvgTextLineHeight(nvg, kPathLineHeight / 18);
    nvgTextAlign(nvg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
}

} // namespace

float VolumeTestPathHeight(NVGcontext* nvg, const std::string& path, float w) {
    if (nvg == nullptr || path.empty()) {
        return 0;
    }
    const std::string shown = ShownText(path);
    nvgSave(nvg);
    SetPathFont(nvg);
    const float label = nvgTextBounds(nvg, 0, 0, "Test path:", nullptr, nullptr);
    const float whole = nvgTextBounds(nvg, 0, 0, shown.c_str(), nullptr, nullptr);
    float height = 0;
    if (whole > w - label - 8) {
        float bounds[4] = {0, 0, 0, 0};
        nvgTextBoxBounds(nvg, 0, 0, w, shown.c_str(), nullptr, bounds);
        height = bounds[3] - bounds[1] + kPathGap;
    }
    nvgRestore(nvg);
    return height;
}

float VolumeRefusalHeight(NVGcontext* nvg, const std::string& refusal, float w) {
    if (refusal.empty()) {
        return 0;
    }
    if (nvg == nullptr) {
        return 4 * kRefusalLineHeight;
    }
    nvgSave(nvg);
    SetRefusalFont(nvg);
    float bounds[4] = {0, 0, 0, 0};
    const std::string shown = ShownText(refusal);
    nvgTextBoxBounds(nvg, 0, 0, w, shown.c_str(), nullptr, bounds);
    nvgRestore(nvg);
    return bounds[3] - bounds[1];
}

void PaintVolumeInfo(NVGcontext* nvg, const Volume& volume, const VolumeCheckView& check, float x, float y,
                     float w) {
    // The test path is shown whole: on its row where it fits, else wrapped under it.
    std::vector<InfoRow> rows = VolumeInfoRows(volume, check);
    const std::string path = rows.back().value;
    const float pathHeight = VolumeTestPathHeight(nvg, path, w);
    if (pathHeight > 0) {
        rows.back().value.clear();
    }
    PaintInfoRows(nvg, rows, y, x, x + w, nvgRGBA(255, 255, 255, 192), ValueGreen());
    if (pathHeight > 0) {
        nvgSave(nvg);
        SetPathFont(nvg);
        nvgFillColor(nvg, ValueGreen());
        nvgTextBox(nvg, x, y + kPathTop, w, ShownText(path).c_str(), nullptr);
        nvgRestore(nvg);
    }
    const std::string& refusal = check.refusal;
    if (refusal.empty()) {
        return;
    }
    nvgSave(nvg);
    SetRefusalFont(nvg);
    nvgFillColor(nvg, nvgRGBA(255, 176, 64, 255));
    // A refusal names the volume's path: shown whole, with a replacement for each byte that is not UTF-8.
    nvgTextBox(nvg, x, y + kRefusalTop + pathHeight, w, ShownText(refusal).c_str(), nullptr);
    nvgRestore(nvg);
}

bool AddVolumeInfo(Volume* volume, const VolumeCheckView* check, uint64_t parentId, const GuiRect& rect,
                   const GuiRect& shown) {
    WidgetDesc desc = MakeDefaultWidgetDesc("VolumeInfo", true);
    desc.rect = rect;
    desc.imageRect = shown; // the part of the rectangle drawn, relative to the window (zero: all of it)
    desc.textColor = kGuiWhite;
    desc.fillColor = nvgRGBA(0, 0, 0, 0);
    desc.fontFace = "sans";
    desc.fontSize = 18;
    desc.data = volume;
    desc.data2 = const_cast<VolumeCheckView*>(check);
    desc.redrawAlways = true;
    return AddWidgetInWindow(desc, parentId);
}

void DrawVolumeInfoWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    const auto* volume = static_cast<const Volume*>(desc.data);
    const auto* check = static_cast<const VolumeCheckView*>(desc.data2);
    NVGcontext* nvg = GetNvgContext();
    if (volume == nullptr || nvg == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    // The details stay within their place in the dialog, however long the path and the refusal.
    GuiRect clip = r;
    if (desc.imageRect[2] > 0) {
        float ox = 0, oy = 0;
        WindowOrigin(desc.parentId, ox, oy);
        clip = {desc.imageRect[0] + ox, desc.imageRect[1] + oy, desc.imageRect[2], desc.imageRect[3]};
    }
    nvgSave(nvg);
    nvgIntersectScissor(nvg, clip[0] - 2, clip[1], clip[2] + 4, clip[3]);
    PaintVolumeInfo(nvg, *volume, check != nullptr ? *check : VolumeCheckView{}, r[0], r[1], r[2]);
    nvgRestore(nvg);
}

bool ShowVolumeDialog(VolumeDialogState& state, const Volume& volume, bool* visible,
                      const VolumeCheckView& check) {
    if (!state.rectSet) {
        const GuiRect view = GetViewRect();
        state.volumeDialogRect = {view[2] * 0.5f - 180, view[3] * 0.5f - 120, 360, 240};
        state.rectSet = true;
    }
    // The dialog keeps its own copy of the answer too: its widgets may be drawn again later in the frame.
    state.check = check;
    const std::string& refusal = state.check.refusal;
    // While the volume is being checked it can still be chosen: the main window's Start then waits for
    // the answer, and a refusal is said there.
    const bool canTest = refusal.empty();
    // A volume that cannot be tested says why under its details; the dialog grows by that text.
    float reason = canTest ? 0 : VolumeRefusalHeight(GetNvgContext(), refusal, 320) + 14;
    // A test path too long for its row is shown whole under it: the dialog grows upward by it (its
    // button keeps its place) and downward by the reason, up to the view's height, moving to stay in it;
    // beyond that the details are cut at the dialog's button.
    // beyond that the details scroll with the wheel over the dialog, between its header and its button.
    const float path = VolumeTestPathHeight(GetNvgContext(), FitValueBuffer(volume.resolvedPath), 320);
    const float full = reason + path;
    reason = full;
    const GuiRect view = GetViewRect();
    if (view[3] > 0) {
        reason = std::min(full, std::max(0.0f, view[3] - 20 - 240));
        state.volumeDialogRect[1] =
            std::max(10.0f, std::min(view[3] * 0.5f - 120 - path, view[3] - 10 - (240 + reason)));
    }
    state.volumeDialogRect[3] = 240 + reason;
    const float overflow = full - reason;
    if (overflow > 0) {
        const GuiMouseState mouse = GetMouseInput();
        const GuiRect& d = state.volumeDialogRect;
        if (mouse.wheel != 0 && float(mouse.mouseX) >= d[0] && float(mouse.mouseX) <= d[0] + d[2] &&
            float(mouse.mouseY) >= d[1] && float(mouse.mouseY) <= d[1] + d[3]) {
            state.detailsScroll -= float(mouse.wheel) * kPathLineHeight;
        }
        state.detailsScroll = std::clamp(state.detailsScroll, 0.0f, overflow);
    } else {
        state.detailsScroll = 0;
    }
    const std::string title = "Volume: " + volume.name;
    const uint64_t dialog =
        AddNestedWindow(title.c_str(), &state.volumeDialogRect, visible, CloseButton | AlwaysOnTop | Modal,
                        ScaledThemeColor(kThemeBody, 0.7f));
    // The details read the volume given here, which the caller keeps for the whole frame (the dialog's
    // own copy), never a record of the disk list.
    AddVolumeInfo(const_cast<Volume*>(&volume), &state.check, dialog,
                  GuiRect{20, 40 - state.detailsScroll, 320, 140 + full}, GuiRect{20, 40, 320, 140 + reason});
    const bool clicked = AddNestedButton("Use this volume for testing", canTest, 0, 0, dialog,
                                         GuiRect{65, 190 + reason, 240, 30},
                                         canTest ? ThemeColor(kThemeClick) : nvgRGBA(32, 32, 32, 255), 0.0f);
    if (clicked && canTest) {
        *visible = false;
    }
    return clicked && canTest;
}
