// "DiskInfo": one disk as a card with its name and seven properties; the selected card also carries one
// button per volume, which opens the volume dialog.
#include <cstdio>

#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "common/number_format.h"
#include "toolkit/gui.h"

using namespace app_widgets;

namespace {

std::string MegabytesText(uint64_t megabytes) {
    return std::string(platform::NumberWithCommas(megabytes)) + " MB";
}

const char* YesNo(bool value) {
    return value ? "Yes" : "No";
}

} // namespace

std::vector<InfoRow> DiskCardRows(const Disk& disk) {
    return {
        {"Disk id:", FitValueBuffer(disk.identifier), 60},
        {"Capacity:", MegabytesText(disk.capacity / 1000000), 80}, // decimal megabytes
        {"Location:", disk.internal ? "Internal" : "External", 100},
        {"Writable:", YesNo(disk.writable), 120},
        {"Bus type:", FitValueBuffer(disk.busProtocol), 140},
        {"SSD:", YesNo(disk.solidState), 160},
        {"SMART:", disk.SMARTStatus == "Verified" ? "Available" : FitValueBuffer(disk.SMARTStatus), 180},
    };
}

uint64_t VolumeButtonId(const std::string& diskIdentifier, size_t index) {
    // FNV-1a over the identifier, a separator and the index; bit 62 set keeps the id apart from the
    // 32-bit ids the toolkit derives and from its close buttons (bit 63).
    uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&h](unsigned char byte) {
        h ^= byte;
        h *= 0x100000001B3ull;
    };
    for (const char c : diskIdentifier) {
        mix(static_cast<unsigned char>(c));
    }
    mix(0);
    for (int shift = 0; shift < 64; shift += 8) {
        mix(static_cast<unsigned char>(static_cast<uint64_t>(index) >> shift));
    }
    return (h & ~(1ull << 63)) | (1ull << 62);
}

void PaintDiskCard(NVGcontext* nvg, const Disk& disk, bool selected, float x, float y, float w, float h) {
    // Shadow.
    nvgBeginPath(nvg);
    nvgRoundedRect(nvg, x - 12, y - 12, w + 24, h + 24, 16);
    nvgFillPaint(nvg, nvgBoxGradient(nvg, x, y, w, h, 16, 10, nvgRGBA(0, 0, 0, 192), nvgRGBA(0, 0, 0, 0)));
    nvgFill(nvg);

    // Body.
    nvgBeginPath(nvg);
    nvgRoundedRect(nvg, x, y, w, h, 8);
    nvgFillPaint(nvg, nvgLinearGradient(nvg, x, y, x, y + h, ScaledThemeColor(kThemeBody, 0.8f),
                                        ScaledThemeColor(kThemeBody, 0.4f)));
    nvgFill(nvg);

    // Header band with square lower corners.
    nvgFillColor(nvg, selected ? ThemeColor(kThemeFocus) : ScaledThemeColor(kThemeBody, 0.3f));
    nvgBeginPath(nvg);
    nvgRoundedRect(nvg, x, y, w, 36, 8);
    nvgFill(nvg);
    nvgBeginPath(nvg);
    nvgRect(nvg, x, y + 16, w, 20);
    nvgFill(nvg);

    const std::string title = CutUtf8(disk.name, kDiskTitleBytes);
    nvgFontFace(nvg, "sans-bold");
    nvgFontSize(nvg, 20);
    nvgTextAlign(nvg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgFillColor(nvg, selected ? nvgRGBA(0, 0, 0, 255) : nvgRGBA(255, 255, 255, 128));
    nvgText(nvg, x + 120, y + 20, title.c_str(), nullptr);

    const NVGcolor dim = nvgRGBA(255, 255, 255, 128);
    PaintInfoRows(nvg, DiskCardRows(disk), y, x + 30, x + 210, selected ? nvgRGBA(255, 255, 255, 255) : dim,
                  selected ? ValueGreen() : dim);
    nvgTextAlign(nvg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
}

void AddDiskInfo(Disk* disk, bool* selected, CardStripState* strip, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("DiskInfo", true);
    desc.rect = rect;
    desc.textColor = kGuiWhite;
    desc.fillColor = nvgRGBA(0, 0, 0, 0);
    desc.fontFace = "sans";
    desc.fontSize = 18;
    desc.flagRef = selected;
    desc.data = disk;
    desc.data2 = strip;
    AddWidgetInWindow(desc, parentId);
}

void DrawDiskInfoWidget(WidgetDesc& desc, bool /*hot*/, bool active) {
    auto* disk = static_cast<Disk*>(desc.data);
    if (disk == nullptr) {
        return;
    }
    bool& selected = EffectiveFlag(desc);
    if (active) {
        selected = true;
    }
    const GuiRect& r = EffectiveRect(desc);
    if (NVGcontext* nvg = GetNvgContext()) {
        PaintDiskCard(nvg, *disk, selected, r[0], r[1], r[2], r[3]);
    }
    auto* strip = static_cast<CardStripState*>(desc.data2);
    if (!selected || strip == nullptr || strip->dialog == nullptr) {
        return;
    }

    // Volume buttons, in the card's window; one id per disk and index, so that two volumes of one name
    // are two buttons.
    float ox = 0, oy = 0;
    WindowOrigin(desc.parentId, ox, oy);
    VolumeDialogState& dialog = *strip->dialog;
    for (size_t i = 0; i < disk->volumes.size(); ++i) {
        const Volume& volume = disk->volumes[i];
        const bool current = static_cast<int64_t>(i) == disk->selectedVolume;
        const GuiRect rect{r[0] + 30 - ox, r[1] + 200 + 26.0f * static_cast<float>(i) - oy, 180, 24};
        const bool clicked =
            AddButton(volume.name.c_str(), true, current ? 0x25B6 : 0, VolumeButtonId(disk->identifier, i),
                      desc.parentId, rect, ThemeColor(kThemeClick), current ? -0.1f : 0.0f);
        if (clicked) {
            // Opening the dialog asks the run's check again (off this thread): the folder may have filled
            // or gone since.
            if (strip->checks != nullptr) {
                strip->checks->recheck(volume.resolvedPath);
            }
            // The dialog keeps its own copy: the list may be replaced while the dialog is still drawn.
            dialog.hasVolume = true;
            dialog.dialogVolume = volume;
            dialog.diskIdentifier = disk->identifier;
            dialog.dialogVolumeIndex = static_cast<int32_t>(i);
            dialog.listGeneration = strip->listGeneration;
            dialog.volumeDialogVisible = true;
        }
    }

    if (!dialog.hasVolume || dialog.diskIdentifier != disk->identifier) {
        return;
    }
    // The last answer of the run's check, read without waiting; without the checks (a card drawn on its
    // own) nothing can say that the volume can be tested.
    VolumeCheckView check;
    if (strip->checks == nullptr) {
        check.refusal = "Not checked";
    } else if (std::optional<TestFolderAnswer> answer =
                   strip->checks->answer(dialog.dialogVolume.resolvedPath)) {
        check.refusal = std::move(answer->refusal);
        check.freeBytes = answer->freeBytes;
    } else {
        check.checking = true;
    }
    if (ShowVolumeDialog(dialog, dialog.dialogVolume, &dialog.volumeDialogVisible, check)) {
        // Applied only to the disk the volume came from, and only while the index lies in its list.
        const int32_t index = dialog.dialogVolumeIndex;
        if (index >= 0 && static_cast<size_t>(index) < disk->volumes.size()) {
            disk->selectedVolume = index;
            disk->volumeChosen = true;
        }
    }
}
