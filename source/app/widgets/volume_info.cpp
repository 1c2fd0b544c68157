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

std::vector<InfoRow> VolumeInfoRows(const Volume& volume, const std::string& refusal) {
    return {
        {"File system:", FitValueBuffer(volume.FSName), 20},
        {"Capacity:", MebibytesText(volume.capacity), 40},
        {"Free space:", MebibytesText(volume.freeSpace), 60},
        {"Encrypted:", FitValueBuffer(volume.encrypted), 80},
        {"Can test:", refusal.empty() ? "Yes" : "No", 100},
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

void PaintVolumeInfo(NVGcontext* nvg, const Volume& volume, const std::string& refusal, float x, float y,
                     float w) {
    PaintInfoRows(nvg, VolumeInfoRows(volume, refusal), y, x, x + w, nvgRGBA(255, 255, 255, 192),
                  ValueGreen());
    if (refusal.empty()) {
        return;
    }
    nvgSave(nvg);
    SetRefusalFont(nvg);
    nvgFillColor(nvg, nvgRGBA(255, 176, 64, 255));
    nvgTextBox(nvg, x, y + kRefusalTop, w, refusal.c_str(), nullptr);
    nvgRestore(nvg);
}

bool AddVolumeInfo(Volume* volume, const std::string* refusal, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("VolumeInfo", true);
    desc.rect = rect;
    desc.textColor = kGuiWhite;
    desc.fillColor = nvgRGBA(0, 0, 0, 0);
    desc.fontFace = "sans";
    desc.fontSize = 18;
    desc.data = volume;
    desc.data2 = const_cast<std::string*>(refusal);
    desc.redrawAlways = true;
    return AddWidgetInWindow(desc, parentId);
}

void DrawVolumeInfoWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    const auto* volume = static_cast<const Volume*>(desc.data);
    const auto* refusal = static_cast<const std::string*>(desc.data2);
    NVGcontext* nvg = GetNvgContext();
    if (volume == nullptr || nvg == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintVolumeInfo(nvg, *volume, refusal != nullptr ? *refusal : std::string(), r[0], r[1], r[2]);
}

bool ShowVolumeDialog(VolumeDialogState& state, const Volume& volume, bool* visible,
                      const std::string& refusal) {
    if (!state.rectSet) {
        const GuiRect view = GetViewRect();
        state.volumeDialogRect = {view[2] * 0.5f - 180, view[3] * 0.5f - 120, 360, 240};
        state.rectSet = true;
    }
    // The dialog keeps its own copy of the reason too: its widgets may be drawn again later in the frame.
    state.testRefusal = refusal;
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
    AddVolumeInfo(const_cast<Volume*>(&volume), &state.testRefusal, dialog,
                  GuiRect{20, 40, 320, 140 + reason});
    const bool clicked = AddNestedButton("Use this volume for testing", canTest, 0, 0, dialog,
                                         GuiRect{65, 190 + reason, 240, 30},
                                         canTest ? ThemeColor(kThemeClick) : nvgRGBA(32, 32, 32, 255), 0.0f);
    if (clicked && canTest) {
        *visible = false;
    }
    return clicked && canTest;
}
