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

std::vector<InfoRow> VolumeInfoRows(const Volume& volume) {
    return {
        {"File system:", FitValueBuffer(volume.FSName), 20},
        {"Capacity:", MebibytesText(volume.capacity), 40},
        {"Free space:", MebibytesText(volume.freeSpace), 60},
        {"Encrypted:", FitValueBuffer(volume.encrypted), 80},
        {"Can test:", volume.writable ? "Yes" : "No", 100},
        {"Test path:", FitValueBuffer(volume.resolvedPath), 120},
    };
}

void PaintVolumeInfo(NVGcontext* nvg, const Volume& volume, float x, float y, float w) {
    PaintInfoRows(nvg, VolumeInfoRows(volume), y, x, x + w, nvgRGBA(255, 255, 255, 192), ValueGreen());
}

bool AddVolumeInfo(Volume* volume, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("VolumeInfo", true);
    desc.rect = rect;
    desc.textColor = kGuiWhite;
    desc.fillColor = nvgRGBA(0, 0, 0, 0);
    desc.fontFace = "sans";
    desc.fontSize = 18;
    desc.data = volume;
    desc.redrawAlways = true;
    return AddWidgetInWindow(desc, parentId);
}

void DrawVolumeInfoWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    const auto* volume = static_cast<const Volume*>(desc.data);
    NVGcontext* nvg = GetNvgContext();
    if (volume == nullptr || nvg == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintVolumeInfo(nvg, *volume, r[0], r[1], r[2]);
}

bool ShowVolumeDialog(VolumeDialogState& state, const Volume& volume, bool* visible) {
    if (!state.rectSet) {
        const GuiRect view = GetViewRect();
        state.volumeDialogRect = {view[2] * 0.5f - 180, view[3] * 0.5f - 120, 360, 240};
        state.rectSet = true;
    }
    const std::string title = "Volume: " + volume.name;
    const uint64_t dialog =
        AddNestedWindow(title.c_str(), &state.volumeDialogRect, visible, CloseButton | AlwaysOnTop | Modal,
                        ScaledThemeColor(kThemeBody, 0.7f));
    // The details read the volume given here, which the caller keeps for the whole frame (the dialog's
    // own copy), never a record of the disk list.
    AddVolumeInfo(const_cast<Volume*>(&volume), dialog, GuiRect{20, 40, 320, 140});
    const bool clicked = AddNestedButton(
        "Use this volume for testing", volume.writable, 0, 0, dialog, GuiRect{65, 190, 240, 30},
        volume.writable ? ThemeColor(kThemeClick) : nvgRGBA(32, 32, 32, 255), 0.0f);
    if (clicked) {
        *visible = false;
    }
    return clicked;
}
