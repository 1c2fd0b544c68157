#include "upload/results_upload.h"

#include "benchmark/benchmark_run.h"
#include "common/app_clock.h"
#include "disks/exec_tools.h"
#include "disks/system_info.h"
#include "upload/http_post.h"
#include "upload/results_server.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>

namespace {

const char kUploadPath[] = "api/1/benchmark";

// The last upload's completion. Touched only by SendBenchmarkResult and WaitForResultsUpload, under
// s_uploadMutex. Never destroyed; process exit waits for the upload explicitly (WaitForUploadAtExit).
std::mutex s_uploadMutex;

void WaitForUploadAtExit() {
    BeginBenchmarkExit(); // no run that ends from now on starts an upload
    WaitForResultsUpload();
}

std::future<void>& LastUpload() {
    static std::future<void>* upload = [] {
        // What the upload thread uses from other units' statics is made before the wait at exit is set
        // up, so that all of it is destroyed only after that wait: the TLS library (whose clean-up at exit
        // is registered by its set-up), the system-information record and the UTC offset.
        InitHttpPost();
        SystemInfoRecord();
        UtcOffset();
        auto* made = new std::future<void>();
        // Whichever comes first at exit: this, or the benchmark status's end (which is made at the first
        // run and so may be destroyed before or after the statics above).
        std::atexit(WaitForUploadAtExit);
        SetBenchmarkExitHook(WaitForUploadAtExit);
        return made;
    }();
    return *upload;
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

std::string BuildResultsJson(const ResultsDocumentInput& input, const nlohmann::json& systemInfo,
                             const std::string& themeColorsHex) {
    const BenchmarkParameters& p = input.parameters;
    nlohmann::json params = nlohmann::json::object();
    params["benchmarkFolder"] = p.benchmarkFolder;
    params["buffSize"] = p.buffSize;
    params["diskDetails"] = nlohmann::json::parse(p.diskJson);
    params["fileSize"] = p.fileSize;
    params["iterations"] = p.iterations;
    params["numThreads"] = p.numThreads;
    params["randomAccess"] = p.randomAccess;
    params["volumeDetails"] = nlohmann::json::parse(p.volumeJson);

    nlohmann::json doc = nlohmann::json::object();
    doc["app"] = {{"edition", GetEditionText()}, {"version", GetVersionText()}};
    doc["misc"] = {{"themeColors", themeColorsHex}};
    doc["params"] = std::move(params);
    doc["readResults"] = input.readMBps;
    doc["system"] = systemInfo;
    doc["writeResults"] = input.writeMBps;
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

namespace {

// Both below expect the status's lock to be held.
ResultsDocumentInput CopyInputLocked(const BenchmarkStatus& status) {
    ResultsDocumentInput input;
    input.parameters = status.parameters;
    for (const auto& r : status.writeResults)
        input.writeMBps.push_back(r.writeMBps);
    for (const auto& r : status.readResults)
        input.readMBps.push_back(r.readMBps);
    return input;
}

bool IsUploadableLocked(const BenchmarkStatus& status) {
    if (status.stopped || !status.runError.empty())
        return false;
    for (const auto& r : status.writeResults)
        if (!r.success)
            return false;
    for (const auto& r : status.readResults)
        if (!r.success)
            return false;
    return true;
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
    // GetSystemInfo's object is refilled by every call: copy it at once (uploads never overlap).
    const nlohmann::json system = GetSystemInfo();
    std::string text = BuildResultsJson(input, system, ThemeColorsText());
    std::lock_guard<std::mutex> lock(status.mutex);
    status.resultsJson = text;
    return text;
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
    try {
        {
            std::lock_guard<std::mutex> lock(status.mutex);
            status.serverId.clear();
        }
        const std::string document = StoreResultsJson(status, input);
        const std::string reply = SendPOSTData(ResultsServerHost(), kUploadPath, document);
        const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
        if (parsed.is_object() && parsed.contains("id")) {
            const nlohmann::json& id = parsed["id"];
            if (!id.is_string()) {
                PrintUploadFailure(("the reply's \"id\" is not a text: " + reply).c_str());
                return;
            }
            std::lock_guard<std::mutex> lock(status.mutex);
            status.serverId = id.get<std::string>();
        } else if (parsed.is_discarded()) {
            printf("SendPOSTData returned invalid data: %s\n", reply.c_str());
        } else {
            printf("SendPOSTData didn't return id: %s\n", reply.c_str());
        }
    } catch (const std::exception& e) {
        PrintUploadFailure(e.what());
    } catch (...) {
        PrintUploadFailure("unknown error");
    }
}

void SendBenchmarkResult(BenchmarkStatus& status) {
    try {
        ResultsDocumentInput input;
        {
            // One look at the status decides and copies, so the upload sends exactly the run it judged.
            std::lock_guard<std::mutex> lock(status.mutex);
            if (!IsUploadableLocked(status))
                return;
            input = CopyInputLocked(status);
        }
        std::lock_guard<std::mutex> lock(s_uploadMutex);
        std::future<void>& last = LastUpload();
        if (BenchmarkExiting())
            return; // the process is ending: nothing new is started during its exit
        // The previous upload ends before the next starts, so two never write the status (or call
        // GetSystemInfo) at the same time.
        if (last.valid())
            last.wait();
        last = std::async(std::launch::async,
                          [&status, input = std::move(input)] { UploadBenchmarkResult(status, input); });
    } catch (const std::exception& e) {
        PrintUploadFailure(e.what()); // out of memory, or no thread could be started
    }
}

void WaitForResultsUpload() {
    std::lock_guard<std::mutex> lock(s_uploadMutex);
    std::future<void>& last = LastUpload();
    if (last.valid())
        last.wait();
}

void InstallResultsUpload() {
    {
        // Made now, at start-up, before the first run: see LastUpload.
        std::lock_guard<std::mutex> lock(s_uploadMutex);
        LastUpload();
    }
    SetBenchmarkRunEndedHook(SendBenchmarkResult);
}
