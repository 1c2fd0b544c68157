// The SMART status window: the selected disk's full report, read-only and page by page, and its export.
// Application thread, except the report reader, which runs the SMART tool as a background job.
//
// The disk block is touched only under disksMutex, in one short section per frame: the report is read
// into the window's own copy there, and neither the tool nor the save panel ever runs while the lock is
// held (a volume change waits for the lock on the framework's thread, and the panel needs that thread).
#include "app/windows/windows.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "app/background_save.h"
#include "common/report.h"
#include "dialogs/file_dialogs.h"
#include "disks/smart_report.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/gui.h"
#include "toolkit/text_view_state.h"

namespace {

constexpr NVGcolor kExportFailureColor{{{1.0f, 128 / 255.0f, 128 / 255.0f, 1.0f}}};
// Shown over the empty report while the tool runs (up to its 30 s limit).
constexpr char kReadingText[] = "Reading the SMART report...";
// Shown where an export's failure would be while its file is being written.
constexpr char kExportingText[] = "Exporting...";

bool Matches(const DiskListState& list, const DiskRecordKey& key) {
    return list.generation == key.generation && key.index < list.disks.size() &&
           list.disks[key.index].identifier == key.identifier;
}

// The tool runs as a background job: the window polls for its report and never waits for it.
BackgroundJob<SMARTReport> StartReportRead(int32_t diskNumber) {
    return BackgroundJob<SMARTReport>::Start([diskNumber] { return ReadSMARTReport(diskNumber); });
}

// What the frame shows of the selected disk, taken under disksMutex.
struct SelectedReport {
    bool present = false;
    std::string identifier;
    std::string name;
    std::string report;
    bool reading = false;    // no report yet: the tool is running for it
    std::string toolProblem; // what went wrong with the tool when the report was read
};

SelectedReport TakeSelectedReport(AppState& state, SmartWindowState& w) {
    SelectedReport selected;
    DiskListState& list = state.diskList;
    bool startRead = false;
    int32_t diskNumber = 0;
    {
        std::lock_guard<std::mutex> lock(list.disksMutex);
        if (w.toolProblemsGeneration != list.generation) {
            w.toolProblems.clear(); // new records: their reports are read anew
            w.toolProblemsGeneration = list.generation;
        }
        if (w.reading.holdsJob() && w.reading.done()) {
            if (std::optional<SMARTReport> read = w.reading.result()) {
                if (Matches(list, w.readingFor) && list.disks[w.readingFor.index].smartReport.empty()) {
                    list.disks[w.readingFor.index].smartReport = std::move(read->text);
                    if (!read->toolProblem.empty()) {
                        w.toolProblems[w.readingFor.identifier] = std::move(read->toolProblem);
                    }
                }
            } else {
                UserNotice("Cannot read the SMART report: %s", w.reading.failure().c_str());
            }
            w.reading = {};
        }
        if (list.selectedDisk >= list.disks.size()) {
            return selected;
        }
        const Disk& disk = list.disks[list.selectedDisk];
        selected.present = true;
        selected.identifier = disk.identifier;
        selected.name = disk.name;
        selected.report = disk.smartReport;
        selected.reading = disk.smartReport.empty();
        if (auto problem = w.toolProblems.find(disk.identifier); problem != w.toolProblems.end()) {
            selected.toolProblem = problem->second;
        }
        if (disk.smartReport.empty() && !w.reading.holdsJob()) {
            startRead = true;
            diskNumber = disk.id32;
            w.readingFor = DiskRecordKey{list.generation, list.selectedDisk, disk.identifier};
        }
    }
    if (startRead) {
        w.reading = StartReportRead(diskNumber);
    }
    return selected;
}

} // namespace

void DrawSmartWindow(AppState& state, bool* shown, float W, float H) {
    if (shown == nullptr || !*shown) {
        return;
    }
    SmartWindowState& w = state.smartWindow;
    if (!w.rectSet) {
        w.rect = GuiRect{W / 2 - 200, H / 2 - 200, 400, 400};
        w.rectSet = true;
    }
    AddWindow("SMART Status", &w.rect, shown, CloseButton | AlwaysOnTop | Modal,
              nvgScaleColorRGB(ThemeColor(kThemeBody), 0.7f));

    const SelectedReport selected = TakeSelectedReport(state, w);
    if (!selected.present) {
        return; // no disk to show: the window stays empty until one is selected
    }
    w.smartTextView.text = selected.report; // empty while the tool is still running
    // The file is written on a thread of its own (the chosen place may be a slow or stuck disk); its
    // outcome is taken here once it has come.
    if (w.exporting) {
        if (std::optional<std::string> failure = w.exporting->outcome()) {
            w.exportFailure = failure->empty() ? std::string() : "Export failed: " + *failure;
            w.exportFailureDisk = w.exportingDisk;
            w.exporting.reset();
        }
    }
    if (!w.exportFailure.empty() && w.exportFailureDisk != selected.identifier) {
        w.exportFailure.clear();
    }
    // A failed export's reason, else what went wrong with the tool, takes the text view's last line of room
    // (the export's until the next export).
    // An export under way says so there instead.
    const std::string& note = !w.exportFailure.empty() ? w.exportFailure : selected.toolProblem;
    const bool noteShown = !note.empty() || w.exporting;
    AddTextView(&w.smartTextView, GuiRect{0, 30, 400, noteShown ? 296.0f : 320.0f});
    if (w.exporting) {
        AddLabel(kExportingText, false, "sans", GuiRect{10, 328, 380, 22}, kGuiWhite, 16);
    } else if (noteShown) {
        AddLabel(note.c_str(), false, "sans", GuiRect{10, 328, 380, 22}, kExportFailureColor, 16);
    }

    if (selected.reading) {
        // The tool may take up to its time limit: the window says so instead of an empty page "1/0".
        AddLabel(kReadingText, true, "sans", GuiRect{0, 165, 400, 30}, kGuiWhite, 18);
    } else {
        char page[64];
        std::snprintf(page, sizeof page, "%d/%d", w.smartTextView.caretLine + 1, w.smartTextView.lineCount);
        AddLabel(page, false, "sans", GuiRect{30, 360, 120, 30}, kGuiWhite, 18);
    }

    // A second export waits for the first to end.
    const bool canExport = !selected.report.empty() && !w.exporting;
    if (AddButton("Export", canExport, 0xE715, 0, 0, GuiRect{270, 360, 120, 30},
                  canExport ? ThemeColor(kThemeClick) : nvgRGBA(32, 32, 32, 255), 0)) {
        if (canExport) {
            const std::string path = ShowSaveFileDialog("SMART status for " + selected.name + ".json");
            if (!path.empty()) { // an empty path: the user cancelled
                std::string reason;
                w.exporting = BackgroundSave::Start(path, selected.report, reason);
                w.exportingDisk = selected.identifier;
                if (!w.exporting) {
                    w.exportFailure = "Export failed: " + reason;
                    w.exportFailureDisk = selected.identifier;
                }
            }
        }
    }
}
