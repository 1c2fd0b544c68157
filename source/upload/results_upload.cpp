#include "upload/results_upload.h"

#include "benchmark/benchmark_run.h"
#include "common/app_clock.h"
#include "common/utf8_text.h"
#include "disks/exec_tools.h"
#include "disks/system_info.h"
#include "upload/http_post.h"
#include "upload/results_server.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const char kUploadPath[] = "api/1/benchmark";

// The uploads run one at a time on a thread of their own, so that no run waits for the results server:
// a run hands its finished document over and ends. While one upload is under way, the document of a newer
// run waits; a still newer one replaces it (the older waiting upload is dropped, not sent): the status holds
// one run, whose identifier is the only one the screens can offer, and a server that answers late must not
// pile up a queue of uploads. An upload under way always goes on to its end, unless the program is ending.
struct UploadJob {
    BenchmarkStatus* status = nullptr;
    std::string document; // the exact text that was stored in the status's resultsJson
};

struct Uploader {
    std::mutex mutex; // guards everything below but `abort`
    std::condition_variable changed;
    std::optional<UploadJob> waiting;
    bool busy = false;   // an upload is under way on the thread
    bool ending = false; // EndResultsUploads was called: nothing new starts
    std::thread thread;  // started with the first upload
    // Set once the program is ending: the exchange under way is given up within a fraction of a second.
    std::atomic<bool> abort{false};
};

void EndUploadsAtExit() {
    BeginBenchmarkExit(); // no run that ends from now on starts an upload
    EndResultsUploads();
}

Uploader& TheUploader() {
    static Uploader* uploader = [] {
        // What the upload and the document use from other units' statics is made before the clean-up at
        // exit is set up, so that all of it is destroyed only after the upload thread has ended: the TLS
        // library (whose clean-up at exit is registered by its set-up), the system-information record and
        // the UTC offset.
        InitHttpPost();
        SystemInfoRecord();
        UtcOffset();
        auto* made = new Uploader(); // never destroyed: its thread is ended at exit instead
        // Whichever comes first at exit: this, or the benchmark status's end (which is made at the first
        // run and so may be destroyed before or after the statics above).
        std::atexit(EndUploadsAtExit);
        SetBenchmarkExitHook(EndUploadsAtExit);
        return made;
    }();
    return *uploader;
}

std::mutex s_themeSourceMutex; // guards s_themeSource
std::function<std::string()> s_themeSource;

std::string ThemeColorsText() {
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(s_themeSourceMutex);
        source = s_themeSource;
    }
    return source ? source() : std::string();
}

void PrintUploadFailure(const char* what) {
    printf("Results upload failed: %s\n", what);
}

} // namespace

namespace {

// Replaces, in every text and key of the value, each byte that does not start a well-formed UTF-8
// sequence by U+FFFD, as the disk tool does with device texts: a folder, a volume or a model name in
// another encoding (a home folder named in Latin-1, say) must not cost the user the whole document.
void MakeTextsValidUtf8(nlohmann::json& value) {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        text = ReplaceInvalidUtf8(text);
    } else if (value.is_array()) {
        for (nlohmann::json& item : value)
            MakeTextsValidUtf8(item);
    } else if (value.is_object()) {
        nlohmann::json fixed = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            MakeTextsValidUtf8(it.value());
            fixed[ReplaceInvalidUtf8(it.key())] = std::move(it.value());
        }
        value = std::move(fixed);
    }
}

} // namespace

std::string BuildResultsJson(const ResultsDocumentInput& input, const nlohmann::json& systemInfo,
                             const std::string& themeColorsHex) {
    const BenchmarkParameters& p = input.parameters;
    nlohmann::json params = nlohmann::json::object();
    params["benchmarkFolder"] = p.benchmarkFolder;
    params["buffSize"] = p.buffSize;
    // The parser refuses invalid UTF-8 inside the records' texts: they are mended first.
    params["diskDetails"] = nlohmann::json::parse(ReplaceInvalidUtf8(p.diskJson));
    params["fileSize"] = p.fileSize;
    params["iterations"] = p.iterations;
    params["numThreads"] = p.numThreads;
    params["randomAccess"] = p.randomAccess;
    params["volumeDetails"] = nlohmann::json::parse(ReplaceInvalidUtf8(p.volumeJson));

    nlohmann::json doc = nlohmann::json::object();
    doc["app"] = {{"edition", GetEditionText()}, {"version", GetVersionText()}};
    doc["misc"] = {{"themeColors", themeColorsHex}};
    doc["params"] = std::move(params);
    doc["readResults"] = input.readMBps;
    doc["system"] = systemInfo;
    doc["writeResults"] = input.writeMBps;
    MakeTextsValidUtf8(doc);
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

namespace {

// Both below expect the status's lock to be held.
ResultsDocumentInput CopyInputLocked(const BenchmarkStatus& status) {
    ResultsDocumentInput input;
    // The application thread rewrites the status text meanwhile, without the lock: it is not copied.
    input.parameters = RequestWithoutStatusText(status.parameters);
    for (const auto& r : status.writeResults)
        input.writeMBps.push_back(r.writeMBps);
    for (const auto& r : status.readResults)
        input.readMBps.push_back(r.readMBps);
    return input;
}

// Only a good run is uploaded (the one rule the results window follows too).
bool IsUploadableLocked(const BenchmarkStatus& status) {
    return IsGoodRun(status.stopped, status.runError, status.writeResults, status.readResults);
}

} // namespace

ResultsDocumentInput CopyResultsDocumentInput(const BenchmarkStatus& status) {
    std::lock_guard<std::mutex> lock(status.mutex);
    return CopyInputLocked(status);
}

bool IsUploadableRun(const BenchmarkStatus& status) {
    std::lock_guard<std::mutex> lock(status.mutex);
    return IsUploadableLocked(status);
}

namespace {

// Builds the document and stores it in the status whole.
std::string StoreResultsJson(BenchmarkStatus& status, const ResultsDocumentInput& input) {
    // GetSystemInfo's object is refilled by every call: copy it at once (documents are built by one run
    // thread at a time).
    const nlohmann::json system = GetSystemInfo();
    std::string text = BuildResultsJson(input, system, ThemeColorsText());
    std::lock_guard<std::mutex> lock(status.mutex);
    status.resultsJson = text;
    return text;
}

// The first steps of an upload: serverId emptied, the document built and stored. Throws like
// BuildResultsJson.
std::string PrepareResultsDocument(BenchmarkStatus& status, const ResultsDocumentInput& input) {
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.serverId.clear();
        status.uploadFailed = false;
    }
    return StoreResultsJson(status, input);
}

// Posts a stored document and keeps the identifier of the reply, but only while the status still holds
// that document: a reply that comes after a newer run has started belongs to no run the screens show.
// Every failure is printed once, and marked on the status while it still holds that document.
void PostResultsDocument(BenchmarkStatus& status, const std::string& document,
                         const std::atomic<bool>* abort) {
    auto markFailed = [&] {
        std::lock_guard<std::mutex> lock(status.mutex);
        if (status.resultsJson == document)
            status.uploadFailed = true;
    };
    try {
        const PostOutcome outcome =
            TrySendPOSTData(ResultsServerHost(), kUploadPath, document, PostLimits(), abort);
        if (outcome.aborted) {
            printf("Results upload aborted: the program is ending\n");
            return;
        }
        if (!outcome.failure.empty()) {
            PrintUploadFailure(("no reply from the results server: " + outcome.failure).c_str());
            markFailed();
            return;
        }
        const std::string& reply = outcome.reply;
        const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
        if (parsed.is_object() && parsed.contains("id")) {
            const nlohmann::json& id = parsed["id"];
            if (!id.is_string()) {
                PrintUploadFailure(("the reply's \"id\" is not a text: " + reply).c_str());
                markFailed();
                return;
            }
            // An identifier that cannot name the comparison page (empty, or an address too long to open)
            // is no identifier: the upload failed.
            std::string text = id.get<std::string>();
            if (!CompareUrlFits(text)) {
                PrintUploadFailure(text.empty() ? "the reply's \"id\" is empty"
                                                : ("the reply's \"id\" of " + std::to_string(text.size()) +
                                                   " bytes makes a comparison page address longer than " +
                                                   std::to_string(kPageAddressLimit) + " bytes")
                                                      .c_str());
                markFailed();
                return;
            }
            std::lock_guard<std::mutex> lock(status.mutex);
            if (status.resultsJson == document)
                status.serverId = std::move(text);
        } else if (parsed.is_discarded()) {
            printf("SendPOSTData returned invalid data: %s\n", reply.c_str());
            markFailed();
        } else {
            printf("SendPOSTData didn't return id: %s\n", reply.c_str());
            markFailed();
        }
    } catch (const std::exception& e) {
        PrintUploadFailure(e.what());
        markFailed();
    } catch (...) {
        PrintUploadFailure("unknown error");
        markFailed();
    }
}

void UploadLoop(Uploader& uploader) {
    std::unique_lock<std::mutex> lock(uploader.mutex);
    for (;;) {
        uploader.changed.wait(lock, [&] { return uploader.ending || uploader.waiting.has_value(); });
        if (uploader.ending)
            return;
        UploadJob job = std::move(*uploader.waiting);
        uploader.waiting.reset();
        uploader.busy = true;
        lock.unlock();
        PostResultsDocument(*job.status, job.document, &uploader.abort);
        lock.lock();
        uploader.busy = false;
        uploader.changed.notify_all();
    }
}

// Hands a stored document to the upload thread (started on first use) and returns at once. Nothing is
// handed over once the program is ending.
void QueueUpload(BenchmarkStatus& status, std::string document) {
    Uploader& uploader = TheUploader();
    std::lock_guard<std::mutex> lock(uploader.mutex);
    if (uploader.ending || BenchmarkExiting())
        return;
    if (!uploader.thread.joinable())
        uploader.thread = std::thread(UploadLoop, std::ref(uploader));
    uploader.waiting = UploadJob{&status, std::move(document)}; // replaces an older one still waiting
    uploader.changed.notify_all();
}

} // namespace

void SetResultsThemeSource(std::function<std::string()> themeColorsHex) {
    std::lock_guard<std::mutex> lock(s_themeSourceMutex);
    s_themeSource = std::move(themeColorsHex);
}

void MakeResultsJson(BenchmarkStatus& status) {
    StoreResultsJson(status, CopyResultsDocumentInput(status));
}

void UploadBenchmarkResult(BenchmarkStatus& status, const ResultsDocumentInput& input) {
    std::string document;
    try {
        document = PrepareResultsDocument(status, input);
    } catch (const std::exception& e) {
        PrintUploadFailure(e.what());
        return;
    }
    PostResultsDocument(status, document, &TheUploader().abort);
}

void SendBenchmarkResult(BenchmarkStatus& status) {
    try {
        ResultsDocumentInput input;
        {
            // One look at the status decides and copies, so the upload sends exactly the run it judged.
            std::lock_guard<std::mutex> lock(status.mutex);
            status.resultsJsonError.clear();
            if (!IsUploadableLocked(status))
                return;
            input = CopyInputLocked(status);
        }
        // Made here, on the run's thread, so that the run's document is there for the export as soon as the
        // run has ended, whatever the upload before it is still doing.
        std::string document;
        try {
            document = PrepareResultsDocument(status, input);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(status.mutex);
            status.resultsJsonError = e.what();
            PrintUploadFailure(e.what());
            return;
        }
        QueueUpload(status, std::move(document));
    } catch (const std::exception& e) {
        PrintUploadFailure(e.what()); // out of memory, or no thread could be started
    }
}

void WaitForResultsUpload() {
    Uploader& uploader = TheUploader();
    std::unique_lock<std::mutex> lock(uploader.mutex);
    uploader.changed.wait(lock, [&] { return !uploader.busy && !uploader.waiting.has_value(); });
}

void EndResultsUploads() {
    Uploader& uploader = TheUploader();
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(uploader.mutex);
        uploader.ending = true;
        uploader.abort.store(true);
        uploader.waiting.reset(); // a waiting upload never starts
        worker = std::move(uploader.thread);
        uploader.changed.notify_all();
    }
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach(); // exit called from an upload itself: it cannot wait for itself
        else
            worker.join();
    }
}

void InstallResultsUpload() {
    TheUploader(); // made now, at start-up, before the first run: see TheUploader
    SetBenchmarkRunEndedHook(SendBenchmarkResult);
}
