// "AllDisksInfo": the disk list as a row of cards. The selected card stands taller; a click on another
// card moves the selection with a short animation; arrows scroll the row when it holds more than three
// disks; new disks rise from below; the disk count shows for a moment after every discovery.
#include <algorithm>
#include <mutex>

#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "common/app_clock.h"
#include "toolkit/gui.h"
#include "toolkit/gui_context.h"

using namespace app_widgets;

namespace {

constexpr float kCardPitch = 260;
constexpr float kCardDuration = 0.2f;
// The disk-count label loses 0.02 of its fade a frame at the design's 60 frames a second: from 2.0 it
// is opaque for 0.83 s and gone after 1.67 s, whatever rate the frames are drawn at.
constexpr float kLabelFadePerSecond = 0.02f * 60.0f;

float CardX(int32_t cardScroll, size_t i) {
    return 50 + kCardPitch * (static_cast<float>(cardScroll) + static_cast<float>(i));
}

} // namespace

std::unordered_map<std::string, CardAnimation>& CardAnimations() {
    static std::unordered_map<std::string, CardAnimation> animations = [] {
        std::unordered_map<std::string, CardAnimation> m;
        m.max_load_factor(1.0f);
        return m;
    }();
    return animations;
}

GuiRect CardRect(CardPlace place, int32_t cardScroll, size_t i) {
    const float x = CardX(cardScroll, i);
    switch (place) {
    case CardPlace::Selected:
        return {x, 40, 240, 320};
    case CardPlace::Other:
        return {x, 165, 240, 195};
    case CardPlace::Entry:
        break;
    }
    return {x, 360, 240, 195};
}

GuiRect AnimatedCardRect(const CardAnimation& animation, float now) {
    float t = animation.duration > 0 ? (now - animation.start) / animation.duration : 1.0f;
    t = std::clamp(t, 0.0f, 1.0f); // NaN cannot arise: duration is positive here
    GuiRect r{};
    for (size_t k = 0; k < 4; ++k) {
        r[k] = Ease(animation.from[k], animation.to[k], animation.easing, t);
    }
    return r;
}

StripArrows StripArrowsShown(size_t diskCount, int32_t cardScroll) {
    StripArrows arrows;
    if (diskCount > 3) {
        arrows.left = cardScroll < 0;
        arrows.right = static_cast<int64_t>(diskCount) + cardScroll >= 4;
    }
    return arrows;
}

int32_t ClampCardScroll(int32_t cardScroll, size_t diskCount) {
    if (diskCount <= 3) {
        return 0;
    }
    const int64_t lowest = -static_cast<int64_t>(diskCount - 3);
    return static_cast<int32_t>(std::clamp<int64_t>(cardScroll, lowest, 0));
}

float DiskLabelAlpha(float labelFade) {
    return labelFade > 0 ? std::min(labelFade, 1.0f) : 0.0f;
}

void LowerLabelFade(DiskListState& list, float now, uint64_t frame) {
    // The time since the strip's previous run when that was the previous frame; after frames without
    // the strip (a benchmark ran), one design frame: the fade does not advance while the strip is absent.
    const bool continued = list.labelFadeFrame + 1 == frame;
    const float elapsed = continued ? std::max(now - list.labelFadeTime, 0.0f) : 1.0f / 60.0f;
    if (list.labelFade > 0) {
        list.labelFade -= kLabelFadePerSecond * elapsed;
    }
    list.labelFadeTime = now;
    list.labelFadeFrame = frame;
}

void LayoutDiskCards(DiskListState& diskList) {
    auto& animations = CardAnimations();
    for (size_t i = 0; i < diskList.disks.size(); ++i) {
        const auto it = animations.find(diskList.disks[i].identifier);
        if (it == animations.end()) {
            continue; // not drawn yet: its first animation starts from the entry place anyway
        }
        CardAnimation& a = it->second;
        a.start = SecondsSinceStart();
        a.from = a.to;
        a.to[0] = CardX(diskList.cardScroll, i);
        a.easing = Linear;
    }
}

void FollowVolumeDialog(VolumeDialogState& dialog, const DiskListState& list) {
    if (!dialog.hasVolume || dialog.listGeneration == list.generation) {
        return;
    }
    // The list has been replaced: the dialog stays while its disk still holds a volume at the same mount
    // point, and from now on shows and applies that record.
    dialog.hasVolume = false;
    for (const Disk& disk : list.disks) {
        if (disk.identifier != dialog.diskIdentifier) {
            continue;
        }
        const int32_t index = VolumeIndexByPath(disk, dialog.dialogVolume.path);
        if (index >= 0) {
            dialog.hasVolume = true;
            dialog.dialogVolume = disk.volumes[static_cast<size_t>(index)];
            dialog.dialogVolumeIndex = index;
            dialog.listGeneration = list.generation;
        }
        break;
    }
}

void AddAllDisksInfo(DiskListState* diskList, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("AllDisksInfo", true);
    desc.data = diskList;
    desc.rect = rect;
    AddWidgetInWindow(desc, parentId);
}

void DrawAllDisksInfoWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    auto* list = static_cast<DiskListState*>(desc.data);
    if (list == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    const float W = r[2];
    const float H = r[3];
    // Everything the strip adds goes into its own window, whatever window was added last (a volume
    // dialog made by a card is such a window).
    const uint64_t parent = desc.parentId;

    // Discovery replaces the list on another thread; the cards, their buttons and the dialog read it
    // under the lock for the whole run.
    std::lock_guard<std::mutex> lock(list->disksMutex);
    const size_t count = list->disks.size();
    // A list that shrank leaves no scroll past its cards.
    const int32_t clamped = ClampCardScroll(list->cardScroll, count);
    if (clamped != list->cardScroll) {
        list->cardScroll = clamped;
        LayoutDiskCards(*list);
    }

    FollowVolumeDialog(GetVolumeDialogState(), *list);
    StripListGeneration() = list->generation;

    auto& animations = CardAnimations();
    for (size_t i = 0; i < count; ++i) {
        Disk& disk = list->disks[i];
        const float now = SecondsSinceStart();
        const GuiRect entry = CardRect(CardPlace::Entry, list->cardScroll, i);
        const GuiRect target =
            CardRect(i == list->selectedDisk ? CardPlace::Selected : CardPlace::Other, list->cardScroll, i);

        // Keyed by identifier: disk numbers are 0 for every disk on kernels without sequence numbers.
        auto [it, inserted] = animations.try_emplace(disk.identifier);
        CardAnimation& a = it->second;
        if (inserted) {
            a = CardAnimation{entry, target, now + kCardDuration * static_cast<float>(i), kCardDuration,
                              QuadIn};
        }
        if (a.duration > now - disk.discoveredAt) {
            a.from = entry;
            a.to = target;
            a.start = now;
            a.easing = QuadIn;
        } else if (a.to != target) {
            // A discovery moved the card (a disk came or went before it, or the selected disk went):
            // it slides from where it stands to its new place.
            a.from = AnimatedCardRect(a, now);
            a.to = target;
            a.start = now;
            a.easing = QuadIn;
        }

        bool selected = i == list->selectedDisk;
        AddDiskInfo(&disk, &selected, parent, AnimatedCardRect(a, now));

        if (i != list->selectedDisk && selected) {
            const uint64_t old = list->selectedDisk;
            list->selectedDisk = i;
            a.from = CardRect(CardPlace::Other, list->cardScroll, i);
            a.to = CardRect(CardPlace::Selected, list->cardScroll, i);
            a.start = now;
            a.easing = QuadIn;
            if (old < count) {
                CardAnimation& o = animations[list->disks[old].identifier];
                o.from = CardRect(CardPlace::Selected, list->cardScroll, old);
                o.to = CardRect(CardPlace::Other, list->cardScroll, old);
                o.start = now;
                o.easing = QuadIn;
            }
        }
    }

    const float s = list->arrowSize;
    if (StripArrowsShown(count, list->cardScroll).left &&
        AddClickableImage(list->arrowImage, parent, GuiRect{-5, 260, s, s}, 0)) {
        list->cardScroll += 1;
        LayoutDiskCards(*list);
    }
    if (StripArrowsShown(count, list->cardScroll).right &&
        AddClickableImage(list->arrowImage, parent, GuiRect{W - s + 5, 260, s, s}, 180)) {
        list->cardScroll -= 1;
        LayoutDiskCards(*list);
    }

    if (list->labelFade > 0) {
        const NVGcolor color = nvgRGBAf(1, 1, 1, DiskLabelAlpha(list->labelFade));
        AddLabelInWindow(list->disksLabel.c_str(), true, "sans", GuiRect{0, 0.75f * H, W, 64}, color, 64,
                         parent);
    }
    LowerLabelFade(*list, SecondsSinceStart(), GetGuiContext().frameCounter);
}
