// "VolumeInfo": a volume's six properties, and the modal dialog that shows them with the button that
// makes the volume its disk's test volume.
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
    const std::string free = check.checking    ? kChecking
                             : check.freeBytes ? MebibytesText(*check.freeBytes)
                                               : MebibytesText(volume.freeSpace);
    return {
        {"File system:", FitValueBuffer(volume.FSName), 20},
        {"Capacity:", MebibytesText(volume.capacity), 40},
        {"Free space:", free, 60},
        {"Encrypted:", FitValueBuffer(volume.encrypted), 80},
        {"Can test:",
         check.checking          ? kChecking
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

} // namespace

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
    nvgTextBoxBounds(nvg, 0, 0, w, refusal.c_str(), nullptr, bounds);
    nvgRestore(nvg);
    return bounds[3] - bounds[1];
}

void PaintVolumeInfo(NVGcontext* nvg, const Volume& volume, const VolumeCheckView& check, float x, float y,
                     float w) {
    PaintInfoRows(nvg, VolumeInfoRows(volume, check), y, x, x + w, nvgRGBA(255, 255, 255, 192), ValueGreen());
    const std::string& refusal = check.refusal;
    if (refusal.empty()) {
        return;
    }
    nvgSave(nvg);
    SetRefusalFont(nvg);
    nvgFillColor(nvg, nvgRGBA(255, 176, 64, 255));
    nvgTextBox(nvg, x, y + kRefusalTop, w, refusal.c_str(), nullptr);
    nvgRestore(nvg);
}

bool AddVolumeInfo(Volume* volume, const VolumeCheckView* check, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("VolumeInfo", true);
    desc.rect = rect;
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
    PaintVolumeInfo(nvg, *volume, check != nullptr ? *check : VolumeCheckView{}, r[0], r[1], r[2]);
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
    const float reason = canTest ? 0 : VolumeRefusalHeight(GetNvgContext(), refusal, 320) + 14;
    state.volumeDialogRect[3] = 240 + reason;
    const std::string title = "Volume: " + volume.name;
    const uint64_t dialog =
        AddNestedWindow(title.c_str(), &state.volumeDialogRect, visible, CloseButton | AlwaysOnTop | Modal,
                        ScaledThemeColor(kThemeBody, 0.7f));
    // The details read the volume given here, which the caller keeps for the whole frame (the dialog's
    // own copy), never a record of the disk list.
    AddVolumeInfo(const_cast<Volume*>(&volume), &state.check, dialog, GuiRect{20, 40, 320, 140 + reason});
    const bool clicked = AddNestedButton("Use this volume for testing", canTest, 0, 0, dialog,
                                         GuiRect{65, 190 + reason, 240, 30},
                                         canTest ? ThemeColor(kThemeClick) : nvgRGBA(32, 32, 32, 255), 0.0f);
    if (clicked && canTest) {
        *visible = false;
    }
    return clicked && canTest;
}
