// "DiskInfo": one disk as a card with its name and seven properties; the selected card also carries one
// button per volume, which opens the volume dialog.
#include <algorithm>
#include <cstdint>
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

uint64_t VolumeScrollButtonId(const std::string& diskIdentifier, bool up) {
    // Indices past every real list: the ids stay apart from the volume buttons of the same disk.
    return VolumeButtonId(diskIdentifier, up ? SIZE_MAX : SIZE_MAX - 1);
}

int32_t ClampVolumeListTop(int64_t top, size_t volumeCount) {
    const int64_t last =
        volumeCount > kVolumeRowsShown ? static_cast<int64_t>(volumeCount - kVolumeRowsShown) : 0;
    return static_cast<int32_t>(std::clamp<int64_t>(top, 0, last));
}

GuiRect VolumeButtonRect(const GuiRect& card, size_t row) {
    return {card[0] + 30, card[1] + 200 + 26.0f * static_cast<float>(row), 180, 24};
}

GuiRect VolumeListRect(const GuiRect& card) {
    const float rows = static_cast<float>(kVolumeRowsShown);
    return {card[0] + 30, card[1] + 200, 206, 26 * rows - 2};
}

GuiRect VolumeScrollButtonRect(const GuiRect& card, bool up) {
    const GuiRect row = VolumeButtonRect(card, up ? 0 : kVolumeRowsShown - 1);
    return {card[0] + 214, row[1], 22, 24};
}

void PaintVolumeListTrack(NVGcontext* nvg, const GuiRect& card, int32_t top, size_t volumeCount) {
    // Between the two scroll buttons: a thin track with a thumb for the rows in view.
    const GuiRect up = VolumeScrollButtonRect(card, true);
    const GuiRect down = VolumeScrollButtonRect(card, false);
    const float x = up[0] + up[2] / 2 - 2;
    const float y = up[1] + up[3] + 3;
    const float h = down[1] - 3 - y;
    if (h <= 0 || volumeCount == 0) {
        return;
    }
    nvgBeginPath(nvg);
    nvgRoundedRect(nvg, x, y, 4, h, 2);
    nvgFillColor(nvg, nvgRGBA(0, 0, 0, 96));
    nvgFill(nvg);
    const float n = static_cast<float>(volumeCount);
    const float thumb = h * std::min(1.0f, static_cast<float>(kVolumeRowsShown) / n);
    const float ty =
        y + (h - thumb) * (n > kVolumeRowsShown ? static_cast<float>(top) / (n - kVolumeRowsShown) : 0);
    nvgBeginPath(nvg);
    nvgRoundedRect(nvg, x, ty, 4, thumb, 2);
    nvgFillColor(nvg, ThemeColor(kThemeFocus));
    nvgFill(nvg);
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
    // are two buttons. Four rows fit on the card; a longer list shows four at a time and scrolls.
    float ox = 0, oy = 0;
    WindowOrigin(desc.parentId, ox, oy);
    VolumeDialogState& dialog = *strip->dialog;
    const size_t count = disk->volumes.size();
    int32_t& top = strip->volumeListTop[disk->identifier];
    const bool dialogShown =
        dialog.hasVolume && dialog.volumeDialogVisible && dialog.diskIdentifier == disk->identifier;
    const GuiRect list = VolumeListRect(r);
    const GuiMouseState mouse = GetMouseInput();
    int32_t wheel = 0;
    if (!dialogShown && mouse.wheel != 0 && !IsBlockedByModalWindow(desc.parentId) &&
        float(mouse.mouseX) >= list[0] && float(mouse.mouseX) <= list[0] + list[2] &&
        float(mouse.mouseY) >= list[1] && float(mouse.mouseY) <= list[1] + list[3]) {
        wheel = mouse.wheel;
    }
    top = ClampVolumeListTop(top - wheel, count);
    for (size_t row = 0; row < std::min(count, kVolumeRowsShown); ++row) {
        const size_t i = static_cast<size_t>(top) + row;
        const Volume& volume = disk->volumes[i];
        const bool current = static_cast<int64_t>(i) == disk->selectedVolume;
        const GuiRect rect = VolumeButtonRect(r, row);
        const bool clicked =
            AddButton(volume.name.c_str(), true, current ? 0x25B6 : 0, VolumeButtonId(disk->identifier, i),
                      desc.parentId, GuiRect{rect[0] - ox, rect[1] - oy, rect[2], rect[3]},
                      ThemeColor(kThemeClick), current ? -0.1f : 0.0f);
        if (clicked) {
            // Opening the dialog asks the run's check again (off this thread): the folder may have filled
            // or gone since.
            if (strip->checks != nullptr && volume.fileSystemAnswered) {
                strip->checks->recheck(volume.resolvedPath);
            }
            // The dialog keeps its own copy: the list may be replaced while the dialog is still drawn.
            dialog.hasVolume = true;
            dialog.dialogVolume = volume;
            dialog.diskIdentifier = disk->identifier;
            dialog.dialogVolumeIndex = static_cast<int32_t>(i);
            dialog.listGeneration = strip->listGeneration;
            dialog.volumeDialogVisible = true;
            dialog.detailsScroll = 0;
        }
    }
    if (count > kVolumeRowsShown) {
        // The list's scroll buttons beside its first and last rows, grey where the list ends.
        const int32_t last = static_cast<int32_t>(count - kVolumeRowsShown);
        for (const bool up : {true, false}) {
            const bool enabled = up ? top > 0 : top < last;
            const GuiRect rect = VolumeScrollButtonRect(r, up);
            if (AddButton("", enabled, up ? 0x25B4 : 0x25BE, VolumeScrollButtonId(disk->identifier, up),
                          desc.parentId, GuiRect{rect[0] - ox, rect[1] - oy, rect[2], rect[3]},
                          enabled ? ThemeColor(kThemeClick) : nvgRGBA(32, 32, 32, 255), 0.0f) &&
                enabled) {
                top = ClampVolumeListTop(top + (up ? -1 : 1), count);
            }
        }
        if (NVGcontext* nvg = GetNvgContext()) {
            PaintVolumeListTrack(nvg, r, top, count);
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
    } else if (std::optional<TestFolderAnswer> answer = strip->checks->answer(dialog.dialogVolume)) {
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
