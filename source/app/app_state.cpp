#include "app/app_state.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "benchmark/benchmark_run.h"
#include "benchmark/test_folder_check.h"

std::string DiskCountLabel(size_t count) {
    char label[100];
    std::snprintf(label, sizeof label, "%lu Disk%s", static_cast<unsigned long>(count), count > 1 ? "s" : "");
    return label;
}

namespace {

bool SameVolume(const Volume& a, const Volume& b) {
    return a.name == b.name && a.path == b.path && a.resolvedPath == b.resolvedPath &&
           a.physicalDisk == b.physicalDisk && a.writable == b.writable && a.fusionDrive == b.fusionDrive &&
           a.capacity == b.capacity && a.encrypted == b.encrypted && a.FSName == b.FSName &&
           a.fileSystemAnswered == b.fileSystemAnswered;
}

bool SameDisk(const Disk& a, const Disk& b) {
    return a.id32 == b.id32 && a.identifier == b.identifier && a.name == b.name && a.capacity == b.capacity &&
           a.blockSize == b.blockSize && a.internal == b.internal && a.writable == b.writable &&
           a.solidState == b.solidState && a.SMARTStatus == b.SMARTStatus && a.busProtocol == b.busProtocol &&
           std::equal(a.volumes.begin(), a.volumes.end(), b.volumes.begin(), b.volumes.end(), SameVolume);
}

// The disk of `disks` with this identifier; null when there is none.
const Disk* FindDisk(const std::vector<Disk>& disks, const std::string& identifier) {
    const auto it =
        std::find_if(disks.begin(), disks.end(), [&](const Disk& d) { return d.identifier == identifier; });
    return it != disks.end() ? &*it : nullptr;
}

// What the user and the strip made of the disks that are still there: the chosen test volume (by its
// mount point) and the moment the card first came in (so that it does not rise again).
void CarryDiskChoices(const std::vector<Disk>& shown, std::vector<Disk>& fresh) {
    for (Disk& disk : fresh) {
        const Disk* before = FindDisk(shown, disk.identifier);
        if (before == nullptr) {
            continue; // a disk that was not listed: it rises into the row as a new one
        }
        disk.discoveredAt = before->discoveredAt;
        const int32_t chosen = before->selectedVolume;
        if (chosen >= 0 && static_cast<size_t>(chosen) < before->volumes.size()) {
            disk.selectedVolume = VolumeIndexByPath(disk, before->volumes[static_cast<size_t>(chosen)].path);
            disk.volumeChosen = before->volumeChosen && disk.selectedVolume >= 0;
            if (disk.selectedVolume < 0) {
                disk.selectedVolume = 0; // the chosen volume is gone: the first one that qualifies
            }
        }
    }
}

} // namespace

bool SameDiskList(const std::vector<Disk>& shown, const std::vector<Disk>& fresh) {
    return std::equal(shown.begin(), shown.end(), fresh.begin(), fresh.end(), SameDisk);
}

uint64_t SelectionAfterRediscovery(const std::vector<Disk>& shown, uint64_t selected,
                                   const std::vector<Disk>& fresh) {
    if (selected >= shown.size()) {
        return 0;
    }
    const std::string& identifier = shown[selected].identifier;
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (fresh[i].identifier == identifier) {
            return i;
        }
    }
    return 0;
}

int32_t VolumeIndexByPath(const Disk& disk, const std::string& path) {
    for (size_t i = 0; i < disk.volumes.size(); ++i) {
        if (disk.volumes[i].path == path) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void ReplaceDiskList(DiskListState& list, std::vector<Disk> disks) {
    {
        std::lock_guard<std::mutex> lock(list.disksMutex);
        ++list.discoveries; // free space and folders may have changed even when the list has not
        if (list.generation != 0 && SameDiskList(list.disks, disks)) {
            // A mount elsewhere (a tmpfs, a loop image) leaves the list as it was: the records on screen
            // stay, with their choices, reports and animations; only the free space is brought up to date.
            for (size_t i = 0; i < disks.size(); ++i) {
                list.disks[i].smartAttributes.swap(disks[i].smartAttributes);
                for (size_t k = 0; k < disks[i].volumes.size(); ++k) {
                    list.disks[i].volumes[k].freeSpace = disks[i].volumes[k].freeSpace;
                    list.disks[i].volumes[k].json.swap(disks[i].volumes[k].json);
                }
            }
            return;
        }
        const uint64_t selected = SelectionAfterRediscovery(list.disks, list.selectedDisk, disks);
        CarryDiskChoices(list.disks, disks);
        list.disks.swap(disks);
        list.selectedDisk = selected;
        list.disksLabel = DiskCountLabel(list.disks.size());
        list.labelFade = 2.0f;
        ++list.generation;
        // A shorter list must not leave the strip scrolled past its last cards: at most count - 3 cards
        // lie to the left of the first place.
        const size_t count = list.disks.size();
        const int32_t hidden = count > 3 ? int32_t(std::min<size_t>(count - 3, INT32_MAX)) : 0;
        list.cardScroll = std::clamp(list.cardScroll, -hidden, 0);
    }
    // `disks` now holds the old records; they are destroyed here, outside the lock.
}

TestVolumeChoice ChooseTestVolume(Disk& disk,
                                  const std::function<std::optional<std::string>(const Volume&)>& refusalOf) {
    TestVolumeChoice choice;
    if (disk.volumes.empty()) {
        choice.unavailable = "The disk " + disk.identifier + " has no mounted volume to test on";
        return choice;
    }
    // The line that says why the volume cannot be tested, the empty text when it can, none while its
    // answer is not in.
    const auto refused = [&](int32_t index) -> std::optional<std::string> {
        const Volume& volume = disk.volumes[static_cast<size_t>(index)];
        std::optional<std::string> why = refusalOf(volume);
        if (!why || why->empty()) {
            return why;
        }
        return "Cannot test on " + volume.name + ": " + *why;
    };
    // The named volume stays named, and Start waits, until the answer it depends on is in.
    const auto checking = [&](int32_t index) {
        choice.index = index;
        choice.folder.clear();
        choice.unavailable = kCheckingVolumeText;
        choice.checking = true;
        return choice;
    };
    const int32_t selected = disk.selectedVolume;
    const bool inRange = selected >= 0 && static_cast<size_t>(selected) < disk.volumes.size();
    if (inRange) {
        std::optional<std::string> why = refused(selected);
        if (!why) {
            return checking(selected);
        }
        if (why->empty() || disk.volumeChosen) {
            choice.index = selected;
            choice.unavailable = *why;
            choice.folder = why->empty() ? disk.volumes[static_cast<size_t>(selected)].resolvedPath : "";
            return choice;
        }
        choice.unavailable = *why;
    }
    bool waiting = false;
    for (size_t i = 0; i < disk.volumes.size(); ++i) {
        if (static_cast<int32_t>(i) == selected) {
            continue;
        }
        // Only whether it is refused counts here: no line is made for a volume that is passed over.
        const std::optional<std::string> why = refusalOf(disk.volumes[i]);
        if (!why) {
            waiting = true; // the later ones are still asked, so that their answers come in meanwhile
            continue;
        }
        if (why->empty()) {
            if (waiting) {
                break;
            }
            disk.selectedVolume = static_cast<int32_t>(i);
            choice.index = disk.selectedVolume;
            choice.folder = disk.volumes[i].resolvedPath;
            choice.unavailable.clear();
            return choice;
        }
    }
    if (waiting) {
        return checking(inRange ? selected : 0);
    }
    // None can be tested: the details name the selected volume (or the first) with its reason.
    choice.index = inRange ? selected : 0;
    if (!inRange) {
        choice.unavailable = refused(0).value_or(kCheckingVolumeText);
    }
    return choice;
}

std::array<int32_t, 2> InitialWindowSize(const AppState& state) {
    const float width = state.baseWidth * state.guiScale;
    const float height = state.baseHeight * state.guiScale;
    return {int32_t(width), int32_t(height)};
}

bool FitGuiScaleToScreen(AppState& state, int32_t screenWidth, int32_t screenHeight) {
    const auto fits = [&](float scale) {
        return int32_t(state.baseWidth * scale) <= screenWidth &&
               int32_t(state.baseHeight * scale) <= screenHeight;
    };
    state.guiScaleAsked = 0.0f;
    if (screenWidth <= 0 || screenHeight <= 0 || fits(state.guiScale)) {
        return false;
    }
    const double largest =
        std::min(double(screenWidth) / state.baseWidth, double(screenHeight) / state.baseHeight);
    int32_t hundredths = int32_t(std::floor(largest * 100.0));
    while (hundredths > 1 && !fits(float(hundredths) / 100.0f)) {
        --hundredths;
    }
    if (hundredths < 1) {
        return false; // a screen of a few pixels: no scale helps
    }
    const std::array<int32_t, 2> asked = InitialWindowSize(state);
    const float scale = float(hundredths) / 100.0f;
    std::printf("GUIScale %g gives a %d x %d window, larger than the %d x %d screen: using %g\n",
                double(state.guiScale), asked[0], asked[1], screenWidth, screenHeight, double(scale));
    std::fflush(stdout);
    state.guiScaleAsked = state.guiScale;
    state.guiScale = scale;
    return true;
}

void StopRunningBenchmark(AppState& state) {
    if (state.status == nullptr || !state.status->runFuture.valid()) {
        return;
    }
    if (IsBenchmarkRunActive(*state.status)) {
        // The workers read the flag before every block, so the run ends after the blocks in flight.
        state.request.stopRequested = true;
    }
    // The run writes into state.request and state.progress until its task ends: wait for that before
    // anything they live in is destroyed.
    state.status->runFuture.wait();
    WaitForRunTestFileRemoval();
}

void LeaveRunningBenchmark(AppState& state) {
    if (state.status == nullptr || !IsBenchmarkRunActive(*state.status)) {
        return;
    }
    state.request.stopRequested = true;
    BeginRunTestFileRemoval();
}
