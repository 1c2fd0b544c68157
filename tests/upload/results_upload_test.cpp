#include "upload/results_upload.h"

#include "benchmark/benchmark_run.h"
#include "common/app_clock.h"
#include "disks/disk_records.h"
#include "disks/system_info.h"
#include "toolkit/theme_store.h"
#include "upload/http_post.h"

#include "upload_test_support.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>

using namespace upload_test;
using Result = BenchmarkInterface::Result;

namespace {

const char kDiskJson[] = "{\"SMARTStatus\":\"Verified\",\"blockSize\":512,\"busProtocol\":\"Virtio\","
                         "\"capacity\":21474836480,\"id32\":1,\"identifier\":\"vda\",\"internal\":true,"
                         "\"name\":\"Disque \xc3\xa9\",\"solidState\":false,\"writable\":true}";
// Deliberately not in key order: the document holds the parsed record, written in key order.
const char kVolumeJsonUnordered[] =
    "{\"name\":\"root\",\"path\":\"/\",\"FSName\":\"ext4\",\"capacity\":20000000000,"
    "\"encrypted\":\"No\",\"freeSpace\":10000000000,\"fusionDrive\":false,"
    "\"physicalDisk\":\"vda1\",\"resolvedPath\":\"/var/tmp/\",\"writable\":true}";
const char kVolumeJson[] =
    "{\"FSName\":\"ext4\",\"capacity\":20000000000,\"encrypted\":\"No\",\"freeSpace\":"
    "10000000000,\"fusionDrive\":false,\"name\":\"root\",\"path\":\"/\",\"physicalDisk\":"
    "\"vda1\",\"resolvedPath\":\"/var/tmp/\",\"writable\":true}";
const char kSystemJson[] =
    "{\"CPUCount\":4,\"CPUType\":\"Test CPU\",\"MemorySize\":8589934592,\"OS\":\"Linux\","
    "\"OSVersion\":\"12\",\"SystemLocale\":\"en-GB\",\"SystemManufacturer\":\"QEMU\","
    "\"TimeZone\":\"(UTC+0000) Etc/UTC\"}";

std::string AppMember() {
    return std::string("\"app\":{\"edition\":\"") + GetEditionText() + "\",\"version\":\"" +
           GetVersionText() + "\"}";
}

ResultsDocumentInput TwoRepetitions() {
    ResultsDocumentInput in;
    in.parameters.diskIdentifier = "vda";
    in.parameters.diskJson = kDiskJson;
    in.parameters.volumeName = "root";
    in.parameters.volumeJson = kVolumeJsonUnordered;
    in.parameters.benchmarkFolder = "/var/tmp/";
    in.parameters.fileSize = 1048576;
    in.parameters.iterations = 2;
    in.parameters.numThreads = 4;
    in.parameters.buffSize = 65536;
    in.parameters.randomAccess = true;
    in.parameters.statusText = "Starting...";
    in.writeMBps = {512.5, 1000.0};
    in.readMBps = {0.1, 2048.25};
    return in;
}

Result Pass(bool success, double writeMBps, double readMBps, int iteration) {
    Result r;
    r.success = success;
    r.writeMBps = writeMBps;
    r.readMBps = readMBps;
    r.iteration = iteration;
    r.seconds = 1;
    return r;
}

// A finished status as the run leaves it: two good repetitions.
void FillGoodRun(BenchmarkStatus& status) {
    status.parameters = TwoRepetitions().parameters;
    status.writeResults = {Pass(true, 512.5, 0, 0), Pass(true, 1000.0, 0, 1)};
    status.readResults = {Pass(true, 512.5, 0.1, 0), Pass(true, 1000.0, 2048.25, 1)};
}

} // namespace

TEST(UploadResultsJson, GoldenTextForTwoRepetitions) {
    const std::string text =
        BuildResultsJson(TwoRepetitions(), nlohmann::json::parse(kSystemJson), "0b6e4f-07a0c3-b5f44a-88075f");
    const std::string golden =
        "{" + AppMember() +
        ",\"misc\":{\"themeColors\":\"0b6e4f-07a0c3-b5f44a-88075f\"},"
        "\"params\":{\"benchmarkFolder\":\"/var/tmp/\",\"buffSize\":65536,\"diskDetails\":" +
        kDiskJson +
        ",\"fileSize\":1048576,\"iterations\":2,\"numThreads\":4,\"randomAccess\":true,"
        "\"volumeDetails\":" +
        kVolumeJson + "},\"readResults\":[0.1,2048.25],\"system\":" + kSystemJson +
        ",\"writeResults\":[512.5,1000.0]}";
    EXPECT_EQ(text, golden);
}

TEST(UploadResultsJson, GoldenTextForZeroRepetitions) {
    ResultsDocumentInput in = TwoRepetitions();
    in.parameters.iterations = 0;
    in.parameters.randomAccess = false;
    in.writeMBps.clear();
    in.readMBps.clear();
    const std::string text = BuildResultsJson(in, nlohmann::json::object(), "000000-ffffff-808080-7f7f7f");
    EXPECT_EQ(text, "{" + AppMember() +
                        ",\"misc\":{\"themeColors\":\"000000-ffffff-808080-7f7f7f\"},"
                        "\"params\":{\"benchmarkFolder\":\"/var/tmp/\",\"buffSize\":65536,\"diskDetails\":" +
                        kDiskJson +
                        ",\"fileSize\":1048576,\"iterations\":0,\"numThreads\":4,\"randomAccess\":false,"
                        "\"volumeDetails\":" +
                        kVolumeJson + "},\"readResults\":[],\"system\":{},\"writeResults\":[]}");
}

TEST(UploadResultsJson, BadEmbeddedRecordsThrow) {
    struct Case {
        const char* label;
        void (*spoil)(ResultsDocumentInput&);
    };
    for (const Case& c :
         {Case{"disk not JSON", [](ResultsDocumentInput& in) { in.parameters.diskJson = "{"; }},
          Case{"volume empty", [](ResultsDocumentInput& in) { in.parameters.volumeJson = ""; }}}) {
        ResultsDocumentInput in = TwoRepetitions();
        c.spoil(in);
        EXPECT_THROW(BuildResultsJson(in, nlohmann::json::object(), "x"), nlohmann::json::exception)
            << c.label;
    }
}

// Texts in another encoding than UTF-8 (a folder named in Latin-1, a disk name or a processor model as the
// device reports it, a record holding such bytes) cost only the bad bytes, each replaced by U+FFFD: the
// document is made, and the rest of it is as it would be.
TEST(UploadResultsJson, TextsThatAreNotUtf8AreMended) {
    const std::string mark = "\xEF\xBF\xBD";
    ResultsDocumentInput in = TwoRepetitions();
    in.parameters.benchmarkFolder = "/home/J\xfcrgen/\xff/";
    in.parameters.diskJson = "{\"identifier\":\"vda\",\"name\":\"Disque \xe9\"}";
    in.parameters.volumeJson = "{\"name\":\"Donn\xe9"
                               "es\",\"resolvedPath\":\"/home/J\xfcrgen/\xff/\"}";
    nlohmann::json system = nlohmann::json::parse(kSystemJson);
    system["CPUType"] = "Intel(R) Xeon\xae CPU";
    system["Time\xffZone"] = "here";
    std::string text;
    ASSERT_NO_THROW(text = BuildResultsJson(in, system, "0b6e4f-07a0c3-b5f44a-88075f"));
    const nlohmann::json doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["params"]["benchmarkFolder"], "/home/J" + mark + "rgen/" + mark + "/");
    EXPECT_EQ(doc["params"]["diskDetails"]["name"], "Disque " + mark);
    EXPECT_EQ(doc["params"]["volumeDetails"]["name"], "Donn" + mark + "es");
    EXPECT_EQ(doc["params"]["volumeDetails"]["resolvedPath"], "/home/J" + mark + "rgen/" + mark + "/");
    EXPECT_EQ(doc["system"]["CPUType"], "Intel(R) Xeon" + mark + " CPU");
    EXPECT_EQ(doc["system"]["Time" + mark + "Zone"], "here");
    EXPECT_EQ(doc["system"]["OS"], "Linux");
    EXPECT_EQ(doc["writeResults"], nlohmann::json({512.5, 1000.0}));
}

// The status's document: real system information, the active theme, and no change on failure.
TEST(UploadResultsJson, MakeResultsJsonStoresWholeDocumentOnly) {
    BenchmarkStatus status;
    FillGoodRun(status);
    SetResultsThemeSource(GetThemeColorsHex);
    StoreThemeColors({0x000000, 0xFFFFFF, 0x808080, 0x7F7F7F});
    MakeResultsJson(status);
    StoreThemeColors(kDefaultColorTheme);
    SetResultsThemeSource(nullptr);
    const nlohmann::json doc = nlohmann::json::parse(status.resultsJson);
    EXPECT_EQ(doc["misc"]["themeColors"], "000000-ffffff-808080-7f7f7f");
    EXPECT_EQ(doc["system"], GetSystemInfo());
    EXPECT_EQ(doc["writeResults"], nlohmann::json({512.5, 1000.0}));
    EXPECT_EQ(doc["readResults"], nlohmann::json({0.1, 2048.25}));
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"app", "misc", "params", "readResults", "system", "writeResults"}));

    status.resultsJson = "earlier";
    status.parameters.volumeJson = "not json";
    EXPECT_THROW(MakeResultsJson(status), nlohmann::json::exception);
    EXPECT_EQ(status.resultsJson, "earlier");
}

TEST(UploadResultsJson, UploadableRuns) {
    struct Case {
        const char* label;
        void (*change)(BenchmarkStatus&);
        bool uploadable;
    };
    for (const Case& c : {
             Case{"all passes succeeded", [](BenchmarkStatus&) {}, true},
             Case{"zero repetitions",
                  [](BenchmarkStatus& s) {
                      s.writeResults.clear();
                      s.readResults.clear();
                  },
                  true},
             Case{"a failed write pass", [](BenchmarkStatus& s) { s.writeResults[1].success = false; },
                  false},
             Case{"a failed read pass", [](BenchmarkStatus& s) { s.readResults[0].success = false; }, false},
             Case{"stopped", [](BenchmarkStatus& s) { s.stopped = true; }, false},
             Case{"run error", [](BenchmarkStatus& s) { s.runError = "refused"; }, false},
         }) {
        BenchmarkStatus status;
        FillGoodRun(status);
        c.change(status);
        EXPECT_EQ(IsUploadableRun(status), c.uploadable) << c.label;
    }
}

namespace {

// The upload against a real local server, which this process trusts.
class UploadTask : public ::testing::Test {
protected:
    void Serve(const ServerOptions& options) {
        server_ = std::make_unique<HttpsServer>(dir_, options);
        host_ = std::make_unique<ScopedEnv>("VELTRIM_RESULTS_HOST", server_->host());
        ca_ = std::make_unique<ScopedEnv>("VELTRIM_RESULTS_CA_BUNDLE", server_->trustedCertificate());
    }
    TempDir dir_;
    std::unique_ptr<HttpsServer> server_;
    std::unique_ptr<ScopedEnv> host_, ca_;
};

struct ReplyCase {
    const char* label;
    int status;
    std::string reply;
    std::string serverId;
    std::string printed; // expected standard output of the upload
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.label; }
};

class UploadReply : public UploadTask, public ::testing::WithParamInterface<ReplyCase> {};

} // namespace

TEST_P(UploadReply, ServerIdAndMessages) {
    const ReplyCase& c = GetParam();
    Serve({c.status, c.reply});
    BenchmarkStatus status;
    FillGoodRun(status);
    status.serverId = "from an earlier run";

    ::testing::internal::CaptureStdout();
    UploadBenchmarkResult(status, CopyResultsDocumentInput(status));
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(status.serverId, c.serverId);
    EXPECT_EQ(printed, c.printed);
    // A reply without an id is a failed upload, which the results window names.
    EXPECT_EQ(status.uploadFailed, c.serverId.empty());
    // What was posted is exactly the stored document.
    Request req;
    ASSERT_TRUE(server_->WaitForRequest(1, req));
    EXPECT_EQ(req.RequestLine(), "POST /api/1/benchmark HTTP/1.1");
    EXPECT_TRUE(req.body == MakeMultipartBody(status.resultsJson));
    EXPECT_FALSE(status.resultsJson.empty());
}

INSTANTIATE_TEST_SUITE_P(
    UploadReplies, UploadReply,
    ::testing::Values(
        ReplyCase{"Id", 200, "{\"id\":\"Xy12\",\"note\":1}", "Xy12", ""},
        ReplyCase{"IdOnErrorStatus", 500, "{\"id\":\"e5\"}", "e5", ""},
        ReplyCase{"ArrayReply", 200, "[\"id\"]", "", "SendPOSTData didn't return id: [\"id\"]\n"},
        ReplyCase{"ObjectWithoutId", 200, "{\"ok\":true}", "",
                  "SendPOSTData didn't return id: {\"ok\":true}\n"},
        ReplyCase{"ServerErrorBody", 500, "{\"error\":\"db\"}", "",
                  "SendPOSTData didn't return id: {\"error\":\"db\"}\n"},
        ReplyCase{"NotJson", 200, "<html>oops</html>", "",
                  "SendPOSTData returned invalid data: <html>oops</html>\n"},
        ReplyCase{"EmptyReply", 200, "", "", "SendPOSTData returned invalid data: \n"},
        ReplyCase{"IdNotText", 200, "{\"id\":42}", "",
                  "Results upload failed: the reply's \"id\" is not a text: {\"id\":42}\n"},
        // An id that cannot name the comparison page is no id: the upload failed.
        ReplyCase{"EmptyId", 200, "{\"id\":\"\"}", "",
                  "Results upload failed: the reply's \"id\" is empty\n"},
        ReplyCase{"IdTooLongForThePageAddress", 200, "{\"id\":\"" + std::string(100000, 'a') + "\"}", "",
                  "Results upload failed: the reply's \"id\" of 100000 bytes makes a "
                  "comparison page address longer than 1024 bytes\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// A server that cannot be reached, or whose certificate is refused, is reported as what it is, with
// libcurl's reason, not as a reply that was not JSON.
TEST(UploadTransport, FailureIsReportedAsSuch) {
    struct Case {
        const char* label;
        const char* reason; // a part of libcurl's text
    };
    for (const Case& c :
         {Case{"refused connection", "Couldn't connect"}, Case{"refused certificate", "certificate"}}) {
        SCOPED_TRACE(c.label);
        TempDir dir; // a server of its own: a folder of an earlier server would give its port
        auto server = std::make_unique<HttpsServer>(dir, ServerOptions{200, "{\"id\":\"x\"}"});
        ScopedEnv host("VELTRIM_RESULTS_HOST", server->host());
        const bool refused = std::string(c.label) == "refused connection";
        ScopedEnv ca("VELTRIM_RESULTS_CA_BUNDLE",
                     refused ? server->trustedCertificate() : "/etc/ssl/certs/ca-certificates.crt");
        if (refused)
            server.reset(); // nothing listens on its port any more
        BenchmarkStatus status;
        FillGoodRun(status);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        UploadBenchmarkResult(status, CopyResultsDocumentInput(status));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.rfind("Results upload failed: no reply from the results server: ", 0), 0u)
            << printed;
        EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_EQ(printed.find("invalid data"), std::string::npos) << printed;
        EXPECT_NE(log.find("SendPOSTData failed\n"), std::string::npos);
        EXPECT_EQ(status.serverId, "");
        EXPECT_TRUE(status.uploadFailed);
        EXPECT_FALSE(status.resultsJson.empty()); // built before the post; the export still has it
        if (server) {
            EXPECT_EQ(server->RequestCount(), 0);
        }
    }
}

// The upload thread owns its failures: one message, serverId emptied, resultsJson untouched, nothing sent.
TEST_F(UploadTask, ExceptionIsCaughtAndPrintedOnce) {
    Serve({200, "{\"id\":\"never\"}"});
    BenchmarkStatus status;
    FillGoodRun(status);
    status.parameters.diskJson = "{broken";
    status.resultsJson = "earlier document";
    status.serverId = "earlier id";
    ::testing::internal::CaptureStdout();
    SendBenchmarkResult(status);
    WaitForResultsUpload();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Results upload failed: ", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(status.serverId, "");
    EXPECT_EQ(status.resultsJson, "earlier document");
    // The reason stays with the run, for the results window to show.
    EXPECT_FALSE(status.resultsJsonError.empty());
    EXPECT_NE(printed.find(status.resultsJsonError), std::string::npos) << printed;
    EXPECT_EQ(server_->RequestCount(), 0);

    // The next good run's document is made: the reason goes.
    FillGoodRun(status);
    SendBenchmarkResult(status);
    WaitForResultsUpload();
    EXPECT_EQ(status.resultsJsonError, "");
    EXPECT_EQ(status.serverId, "never");
}

// A run that is not all good sends nothing and leaves what an earlier upload stored.
TEST_F(UploadTask, OnlyGoodRunsAreSent) {
    Serve({200, "{\"id\":\"good\"}"});
    for (auto spoil :
         {+[](BenchmarkStatus& s) { s.readResults[1].success = false; },
          +[](BenchmarkStatus& s) { s.stopped = true; },
          +[](BenchmarkStatus& s) { s.runError = "The folder is on a RAM-backed file system"; }}) {
        BenchmarkStatus status;
        FillGoodRun(status);
        spoil(status);
        status.resultsJson = "kept";
        status.serverId = "kept id";
        SendBenchmarkResult(status);
        WaitForResultsUpload();
        EXPECT_EQ(status.resultsJson, "kept");
        EXPECT_EQ(status.serverId, "kept id");
    }
    EXPECT_EQ(server_->RequestCount(), 0);

    BenchmarkStatus empty; // zero repetitions: uploaded with two empty lists
    empty.parameters = TwoRepetitions().parameters;
    empty.parameters.iterations = 0;
    SendBenchmarkResult(empty);
    WaitForResultsUpload();
    EXPECT_EQ(empty.serverId, "good");
    const nlohmann::json doc = nlohmann::json::parse(empty.resultsJson);
    EXPECT_EQ(doc["writeResults"], nlohmann::json::array());
    EXPECT_EQ(doc["readResults"], nlohmann::json::array());
    EXPECT_EQ(server_->RequestCount(), 1);
}

namespace {

// Real engine runs on a small file in a folder of the build tree, with the upload installed as the
// engine's end-of-run hook.
class UploadEngineRun : public UploadTask {
protected:
    void SetUp() override {
        InstallResultsUpload();
        folder_ = dir_.str("bench") + "/";
        fs::create_directories(folder_);
        Disk disk;
        disk.identifier = "vda";
        disk.name = "Test disk";
        StoreDiskJson(disk);
        Volume volume;
        volume.name = "build";
        volume.path = dir_.str();
        volume.resolvedPath = folder_;
        StoreVolumeJson(volume);
        request_.diskIdentifier = disk.identifier;
        request_.diskJson = disk.json;
        request_.volumeName = volume.name;
        request_.volumeJson = volume.json;
        request_.benchmarkFolder = folder_;
        request_.fileSize = 16 * 4096;
        request_.buffSize = 4096;
        request_.iterations = 2;
        request_.numThreads = 2;
    }
    void TearDown() override {
        WaitForResultsUpload();
        SetBenchmarkRunEndedHook(nullptr);
    }
    BenchmarkStatus& RunToEnd() {
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request_, progress_);
        status.runFuture.wait();
        return status;
    }
    std::string folder_;
    BenchmarkParameters request_;
    Result progress_;
};

} // namespace

TEST_F(UploadEngineRun, CompletedRunUploadsAndKeepsId) {
    Serve({200, "{\"id\":\"run-7f3\"}"});
    BenchmarkStatus& status = RunToEnd();
    WaitForResultsUpload();
    const BenchmarkSnapshot snap = SnapshotBenchmark(status, progress_, false);
    ASSERT_TRUE(snap.runError.empty()) << snap.runError;
    EXPECT_EQ(snap.serverId, "run-7f3");
    EXPECT_FALSE(fs::exists(folder_ + kBenchmarkFileName));

    Request req;
    ASSERT_TRUE(server_->WaitForRequest(1, req));
    EXPECT_TRUE(req.body == MakeMultipartBody(snap.resultsJson));
    const nlohmann::json doc = nlohmann::json::parse(snap.resultsJson);
    ASSERT_EQ(doc["writeResults"].size(), 2u);
    ASSERT_EQ(doc["readResults"].size(), 2u);
    EXPECT_EQ(doc["writeResults"][1], snap.writeResults[1].writeMBps);
    EXPECT_EQ(doc["readResults"][0], snap.readResults[0].readMBps);
    EXPECT_EQ(doc["params"]["volumeDetails"]["resolvedPath"], folder_);
    EXPECT_EQ(doc["params"]["diskDetails"]["name"], "Test disk");
    EXPECT_EQ(doc["params"]["fileSize"], 65536u);
}

// The main window rewrites the status text every frame, without the lock, while the run ends and its
// upload copies the request (ThreadSanitizer reports the race when the copy takes the text along).
TEST_F(UploadEngineRun, StatusTextRewrittenEveryFrameWhileTheRunEnds) {
    Serve({200, "{\"id\":\"run-frames\"}"});
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request_, progress_);
    int frame = 0;
    do {
        // Longer than a short string's inner buffer: each text is a block of its own on the heap.
        status.parameters.statusText = "Running the benchmark, frame " + std::to_string(frame++) + " of many";
    } while (status.runFuture.wait_for(std::chrono::microseconds(200)) != std::future_status::ready);
    WaitForResultsUpload();
    const BenchmarkSnapshot snap = SnapshotBenchmark(status, progress_, false);
    ASSERT_TRUE(snap.runError.empty()) << snap.runError;
    EXPECT_EQ(snap.serverId, "run-frames");
    EXPECT_TRUE(CopyResultsDocumentInput(status).parameters.statusText.empty());
}

TEST_F(UploadEngineRun, StoppedRunIsNotUploaded) {
    Serve({200, "{\"id\":\"no\"}"});
    request_.stopRequested = true;
    BenchmarkStatus& status = RunToEnd();
    WaitForResultsUpload();
    EXPECT_TRUE(SnapshotBenchmark(status, progress_, false).stopped);
    EXPECT_EQ(server_->RequestCount(), 0);
}

// A new run may start while the previous upload still waits for the server; each upload sends its own
// run, copied when that run ended, and the second waits for the first.
TEST_F(UploadEngineRun, NextRunDuringSlowUploadSendsEachRunOnce) {
    Serve({200, "{\"id\":\"slow\"}", 1.0});
    request_.iterations = 1;
    RunToEnd(); // its upload is now waiting for the slow reply
    Request first;
    ASSERT_TRUE(server_->WaitForRequest(1, first));
    request_.iterations = 3;
    request_.numThreads = 1;
    BenchmarkStatus& status = RunToEnd();
    WaitForResultsUpload();
    Request second;
    ASSERT_TRUE(server_->WaitForRequest(2, second));
    EXPECT_EQ(server_->RequestCount(), 2);

    auto document = [](const Request& r) {
        const std::string prefix = "Content-Disposition: form-data; name=data\r\n\r\n";
        const size_t start = r.body.find(prefix) + prefix.size();
        return nlohmann::json::parse(r.body.substr(start, r.body.rfind("\r\n--XXX") - start));
    };
    EXPECT_EQ(document(first)["params"]["iterations"], 1u);
    EXPECT_EQ(document(first)["writeResults"].size(), 1u);
    EXPECT_EQ(document(second)["params"]["iterations"], 3u);
    EXPECT_EQ(document(second)["params"]["numThreads"], 1u);
    EXPECT_EQ(document(second)["writeResults"].size(), 3u);
    EXPECT_EQ(SnapshotBenchmark(status, progress_, false).resultsJson, document(second).dump());
}

namespace {

// The results document inside a posted multipart body.
nlohmann::json PostedDocument(const Request& r) {
    const std::string prefix = "Content-Disposition: form-data; name=data\r\n\r\n";
    const size_t start = r.body.find(prefix) + prefix.size();
    return nlohmann::json::parse(r.body.substr(start, r.body.rfind("\r\n--XXX") - start));
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A run's end does not wait for the results server: while the previous run's upload waits for its reply,
// the next run ends as soon as its passes do, with its document there for the export at once. A third
// run's document replaces the second's, which is still waiting, and a late reply never gives a newer run
// the identifier of an older one.
TEST_F(UploadEngineRun, RunsEndWhileAnUploadWaitsAndTheNewestWaitingRunGoes) {
    Serve({200, "{\"id\":\"r{n}\"}", 3.0});
    request_.iterations = 1;
    RunToEnd();
    Request first;
    ASSERT_TRUE(server_->WaitForRequest(1, first));
    BenchmarkStatus* status = nullptr;
    for (uint64_t iterations : {2u, 3u}) {
        SCOPED_TRACE(iterations);
        request_.iterations = iterations;
        const auto start = std::chrono::steady_clock::now();
        status = &RunToEnd();
        EXPECT_LT(SecondsSince(start), 1.0); // the passes take milliseconds; the reply takes 3 s
        const BenchmarkSnapshot snap = SnapshotBenchmark(*status, progress_, false);
        ASSERT_FALSE(snap.resultsJson.empty());
        EXPECT_EQ(nlohmann::json::parse(snap.resultsJson)["params"]["iterations"], iterations);
        EXPECT_EQ(snap.serverId, "");
    }
    std::set<std::string> seen;
    const auto start = std::chrono::steady_clock::now();
    while (SecondsSince(start) < 20) {
        const std::string id = SnapshotBenchmark(*status, progress_, false).serverId;
        if (!id.empty())
            seen.insert(id);
        if (id == "r2")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WaitForResultsUpload();
    EXPECT_EQ(seen, std::set<std::string>{"r2"}); // never "r1", the first run's
    EXPECT_EQ(server_->RequestCount(), 2);
    Request second;
    ASSERT_TRUE(server_->WaitForRequest(2, second));
    EXPECT_EQ(PostedDocument(first)["params"]["iterations"], 1u);
    EXPECT_EQ(PostedDocument(second)["params"]["iterations"], 3u);
    EXPECT_EQ(SnapshotBenchmark(*status, progress_, false).resultsJson, PostedDocument(second).dump());
}

// A test folder whose name is not UTF-8 (a byte 0xFF, as in a home folder named in Latin-1) is run,
// its document made and uploaded, the folder's name mended in it.
TEST_F(UploadEngineRun, FolderNamedInAnotherEncodingIsUploaded) {
    Serve({200, "{\"id\":\"latin\"}"});
    const std::string folder = dir_.str("bench-\xff") + "/";
    fs::create_directories(folder);
    request_.benchmarkFolder = folder;
    Volume volume;
    volume.name = "build\xff";
    volume.resolvedPath = folder;
    StoreVolumeJson(volume);
    request_.volumeJson = volume.json;
    ::testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunToEnd();
    WaitForResultsUpload();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const BenchmarkSnapshot snap = SnapshotBenchmark(status, progress_, false);
    ASSERT_TRUE(snap.runError.empty()) << snap.runError;
    EXPECT_EQ(snap.readResults.size(), 2u);
    EXPECT_EQ(snap.resultsJsonError, "");
    EXPECT_EQ(snap.serverId, "latin");
    EXPECT_EQ(printed.find("Results upload failed"), std::string::npos) << printed;
    const nlohmann::json doc = nlohmann::json::parse(snap.resultsJson);
    const std::string mended = dir_.str("bench-") + "\xEF\xBF\xBD/";
    EXPECT_EQ(doc["params"]["benchmarkFolder"], mended);
    EXPECT_EQ(doc["params"]["volumeDetails"]["resolvedPath"], mended);
    EXPECT_EQ(doc["params"]["volumeDetails"]["name"], "build\xEF\xBF\xBD");
    Request req;
    ASSERT_TRUE(server_->WaitForRequest(1, req));
    EXPECT_EQ(PostedDocument(req), doc);
    EXPECT_FALSE(fs::exists(folder + kBenchmarkFileName));
}

namespace {

// Reads the status after the upload thread has been ended at exit: constructed before the first upload,
// it is destroyed after it.
struct ExitProbe {
    BenchmarkStatus status;
    std::string file;
    ~ExitProbe() { WriteFile(file, "serverId=" + status.serverId); }
};

// Starts a child process of this test program and returns once it has ended; `leaving` is the file the
// child makes just before it calls exit. Gives the child's exit status and the seconds from the moment
// the file appeared to the child's end. A child that has not ended `limit` after it made the file is
// killed: its status is then kTimedOut and its exit time the limit.
struct ChildExit {
    int status = -1;
    double exitSeconds = -1;
};

ChildExit RunChildUntilExit(const std::string& filter, const std::string& leaving, const std::string& output,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
    ChildExit result;
    const pid_t pid =
        Spawn({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter}, output);
    if (pid < 0)
        return result;
    std::optional<std::chrono::steady_clock::time_point> left;
    int status = 0;
    for (;;) {
        if (!left && fs::exists(leaving))
            left = std::chrono::steady_clock::now();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return result;
        if (left && std::chrono::steady_clock::now() - *left > limit) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.status = kTimedOut;
            result.exitSeconds = SecondsSince(*left);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (left)
        result.exitSeconds = SecondsSince(*left);
    return result;
}

// The exit limit: the upload is given up within a fraction of a second; the rest is the margin of a busy
// machine and the sanitizer's exit.
constexpr double kExitSeconds = 2.0;

} // namespace

// Started as a process of its own by ExitDuringUploadGivesItUp: its first upload, then exit while the
// reply is still pending.
TEST(UploadExitChild, UploadThenExit) {
    const char* probeFile = std::getenv("UPLOAD_EXIT_PROBE");
    if (!probeFile)
        GTEST_SKIP() << "run by UploadTask.ExitDuringUploadGivesItUp";
    static ExitProbe probe;
    probe.file = probeFile;
    FillGoodRun(probe.status);
    SendBenchmarkResult(probe.status);
    // Leave only once the upload is under way (TLS set up, request sent, reply pending).
    const std::string requestFile = std::getenv("UPLOAD_EXIT_REQUEST");
    for (int i = 0; i < 2000 && !fs::exists(requestFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WriteFile(std::getenv("UPLOAD_EXIT_LEAVING"), "");
    std::exit(0);
}

// Leaving the program while an upload waits for a reply that never comes gives the upload up within a
// second: status 0, nothing of the upload stored, the connection closed. The TLS library must still be
// there for the upload then. A fresh process, so that the upload is the first one there, as in the program.
TEST_F(UploadTask, ExitDuringUploadGivesItUp) {
    ServerOptions options;
    options.neverAnswer = true;
    Serve(options);
    const std::string probeFile = dir_.str("probe");
    ScopedEnv probe("UPLOAD_EXIT_PROBE", probeFile);
    ScopedEnv request("UPLOAD_EXIT_REQUEST", server_->RequestFile(1));
    ScopedEnv leaving("UPLOAD_EXIT_LEAVING", dir_.str("leaving"));
    const ChildExit child =
        RunChildUntilExit("UploadExitChild.UploadThenExit", dir_.str("leaving"), dir_.str("child-output"));
    EXPECT_EQ(child.status, 0);
    EXPECT_GE(child.exitSeconds, 0);
    EXPECT_LT(child.exitSeconds, kExitSeconds);
    EXPECT_EQ(ReadFile(probeFile), "serverId=");
    EXPECT_EQ(server_->RequestCount(), 1);
    for (int i = 0; i < 400 && server_->ClosedCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server_->ClosedCount(), 1);
    const std::string printed = ReadFile(dir_.str("child-output"));
    EXPECT_NE(printed.find("Results upload aborted: the program is ending\n"), std::string::npos) << printed;
}

// Started as a process of its own by LeavingAfterRunsWithASilentServerTakesUnderASecond (and by
// LeavingWhileTheHostLookupHangsTakesUnderTwoSeconds): the program's path through the engine and the upload
// with UPLOAD_EXIT_RUNS good runs in a row, the first one's upload left without reply, then exit(0). Writes
// how long the second run took to the probe file. With UPLOAD_LOOKUP_RESOLV_CONF it first stands that file
// over /etc/resolv.conf in a mount namespace of its own (status 3 when it cannot).
TEST(UploadExitChild, RunsThenExit) {
    const char* runsText = std::getenv("UPLOAD_EXIT_RUNS");
    if (!runsText)
        GTEST_SKIP() << "run by UploadTask.LeavingAfterRunsWithASilentServerTakesUnderASecond";
    if (const char* resolvConf = std::getenv("UPLOAD_LOOKUP_RESOLV_CONF"))
        if (!StandOverResolvConf(resolvConf))
            _exit(3);
    static BenchmarkParameters request;
    static Result progress;
    InstallResultsUpload();
    Disk disk;
    disk.identifier = "vda";
    StoreDiskJson(disk);
    Volume volume;
    volume.name = "build";
    StoreVolumeJson(volume);
    request.diskJson = disk.json;
    request.volumeJson = volume.json;
    request.benchmarkFolder = std::getenv("UPLOAD_EXIT_FOLDER");
    request.buffSize = 4096;
    request.numThreads = 2;
    request.fileSize = 8 * 4096;
    request.iterations = 1;
    std::string probe;
    for (int run = 0; run < std::atoi(runsText); ++run) {
        const auto start = std::chrono::steady_clock::now();
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        status.runFuture.wait();
        probe += "run " + std::to_string(run + 1) + ": " + std::to_string(SecondsSince(start)) + " s\n";
        if (run == 0) {
            const std::string requestFile = std::getenv("UPLOAD_EXIT_REQUEST");
            for (int i = 0; i < 4000 && !fs::exists(requestFile); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    WriteFile(std::getenv("UPLOAD_EXIT_PROBE"), probe);
    WriteFile(std::getenv("UPLOAD_EXIT_LEAVING"), "");
    std::exit(0);
}

// With a results server that takes the request and never answers (or never even finishes the TLS
// handshake), leaving after one run, or after two (the second's upload waiting behind the first), takes
// well under the post's time limits: the upload under way is given up, the waiting one never starts, the
// second run ended as soon as its passes did, and the exit status is 0.
TEST_F(UploadTask, LeavingAfterRunsWithASilentServerTakesUnderASecond) {
    struct Case {
        const char* label;
        bool stallHandshake;
        int runs;
    };
    for (const Case& c : {Case{"one run, no reply", false, 1}, Case{"two runs, no reply", false, 2},
                          Case{"two runs, no handshake", true, 2}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ServerOptions options;
        options.neverAnswer = !c.stallHandshake;
        options.stallHandshake = c.stallHandshake;
        HttpsServer server(dir, options);
        ScopedEnv host("VELTRIM_RESULTS_HOST", server.host());
        ScopedEnv ca("VELTRIM_RESULTS_CA_BUNDLE", server.trustedCertificate());
        const std::string folder = dir.str("bench") + "/";
        fs::create_directories(folder);
        ScopedEnv folderEnv("UPLOAD_EXIT_FOLDER", folder);
        ScopedEnv runs("UPLOAD_EXIT_RUNS", std::to_string(c.runs));
        // The child leaves once the first upload is under way: its request arrived, or its connection.
        ScopedEnv request("UPLOAD_EXIT_REQUEST",
                          c.stallHandshake ? server.AcceptedFile(1) : server.RequestFile(1));
        ScopedEnv probe("UPLOAD_EXIT_PROBE", dir.str("probe"));
        ScopedEnv leaving("UPLOAD_EXIT_LEAVING", dir.str("leaving"));
        const ChildExit child =
            RunChildUntilExit("UploadExitChild.RunsThenExit", dir.str("leaving"), dir.str("child-output"));
        EXPECT_EQ(child.status, 0);
        EXPECT_GE(child.exitSeconds, 0);
        EXPECT_LT(child.exitSeconds, kExitSeconds);
        const std::string times = ReadFile(dir.str("probe"));
        if (c.runs == 2) {
            const size_t at = times.find("run 2: ");
            ASSERT_NE(at, std::string::npos) << times;
            EXPECT_LT(std::atof(times.c_str() + at + 7), 1.0) << times;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(server.RequestCount(), c.stallHandshake ? 0 : 1); // the second upload never started
        for (int i = 0; i < 400 && server.ClosedCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(server.ClosedCount(), 1); // one connection, given up at the exit
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
    }
}

// With a results host whose name lookup never ends (its name server takes the queries and never answers),
// leaving after one run, or after two (the second's upload waiting behind the first), ends the process
// within two seconds, with status 0: the lookup under way is left behind, not waited for. Nothing is
// stored of the upload and no test file is left.
TEST(UploadTaskLookup, LeavingWhileTheHostLookupHangsTakesUnderTwoSeconds) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace and a name server on port 53";
    for (const int runs : {1, 2}) {
        SCOPED_TRACE(std::to_string(runs) + " run(s)");
        TempDir dir;
        SilentNameServer names(dir);
        if (!names.Listening())
            GTEST_SKIP() << "no loopback address is free on port 53 for the test's name server";
        ScopedEnv resolvConf("UPLOAD_LOOKUP_RESOLV_CONF", names.ResolvConf());
        ScopedEnv host("VELTRIM_RESULTS_HOST", LookedUpHostName());
        const std::string folder = dir.str("bench") + "/";
        fs::create_directories(folder);
        ScopedEnv folderEnv("UPLOAD_EXIT_FOLDER", folder);
        ScopedEnv runsEnv("UPLOAD_EXIT_RUNS", std::to_string(runs));
        // The child leaves once the first upload's lookup is under way: its query reached the name server.
        ScopedEnv request("UPLOAD_EXIT_REQUEST", names.QueryFile(1));
        ScopedEnv probe("UPLOAD_EXIT_PROBE", dir.str("probe"));
        ScopedEnv leaving("UPLOAD_EXIT_LEAVING", dir.str("leaving"));
        // The lookup lasts minutes: a child still there 20 s after it began to leave waited for it.
        const ChildExit child = RunChildUntilExit("UploadExitChild.RunsThenExit", dir.str("leaving"),
                                                  dir.str("child-output"), std::chrono::seconds(20));
        const std::string printed = ReadFile(dir.str("child-output"));
        ASSERT_NE(child.status, 3) << "no private mount namespace here";
        EXPECT_GE(names.QueryCount(), 1) << "the upload's lookup never reached the test's name server";
        EXPECT_EQ(child.status, 0) << printed;
        EXPECT_GE(child.exitSeconds, 0);
        EXPECT_LT(child.exitSeconds, kExitSeconds) << printed;
        printf("%d run(s): left in %.2f s\n", runs, child.exitSeconds);
        if (runs == 2) {
            const std::string times = ReadFile(dir.str("probe"));
            const size_t at = times.find("run 2: ");
            ASSERT_NE(at, std::string::npos) << times;
            EXPECT_LT(std::atof(times.c_str() + at + 7), 1.0) << times;
        }
        EXPECT_NE(printed.find("Results upload aborted: the program is ending\n"), std::string::npos)
            << printed;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
    }
}

namespace {

// What a child of LeavingAtAnyMomentEndsWithStatusZero does before it leaves.
enum class LeaveAt { DuringRun, AtRunEnd, DuringUpload };

} // namespace

// Started as a process of its own by LeavingAtAnyMomentEndsWithStatusZero: the program's path through the
// engine and the upload (upload installed at start-up, a real run on a disk folder), then exit(0) at the
// moment the environment names.
TEST(UploadExitChild, RunThenExit) {
    const char* mode = std::getenv("UPLOAD_EXIT_MODE");
    if (!mode)
        GTEST_SKIP() << "run by UploadTask.LeavingAtAnyMomentEndsWithStatusZero";
    const std::string name = mode;
    const LeaveAt leave = name == "during-run"      ? LeaveAt::DuringRun
                          : name == "during-upload" ? LeaveAt::DuringUpload
                                                    : LeaveAt::AtRunEnd;
    const long delayMicros = std::atol(EnvOr("UPLOAD_EXIT_DELAY_US", "0").c_str());
    // The application's records: made before the status, so destroyed after it.
    static BenchmarkParameters request;
    static Result progress;
    InstallResultsUpload();
    Disk disk;
    disk.identifier = "vda";
    StoreDiskJson(disk);
    Volume volume;
    volume.name = "build";
    StoreVolumeJson(volume);
    request.diskJson = disk.json;
    request.volumeJson = volume.json;
    request.benchmarkFolder = std::getenv("UPLOAD_EXIT_FOLDER");
    request.buffSize = 4096;
    request.numThreads = 2;
    request.fileSize = leave == LeaveAt::DuringRun ? 16384 * 4096 : 8 * 4096;
    request.iterations = leave == LeaveAt::DuringRun ? 5 : 1;
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    if (leave == LeaveAt::DuringRun) {
        while (SnapshotBenchmark(status, progress, false).progress.bytesWritten == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    } else {
        while (status.runFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        }
        if (leave == LeaveAt::DuringUpload) {
            const std::string requestFile = std::getenv("UPLOAD_EXIT_REQUEST");
            for (int i = 0; i < 4000 && !fs::exists(requestFile); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delayMicros);
    while (std::chrono::steady_clock::now() < until) {
    }
    std::exit(0);
}

// Leaving the program at any moment ends with status 0 and leaves no test file: during a run (the run ends
// at once and is not uploaded), within microseconds of a run's end (while its upload starts and fills the
// system information), and while an upload waits for its reply (the exit waits for it). Each case is a
// fresh process, as the program is; the sanitizer build runs the same cases.
TEST_F(UploadTask, LeavingAtAnyMomentEndsWithStatusZero) {
    Serve({200, "{\"id\":\"left\"}", 0.2});
    const std::string folder = dir_.str("bench") + "/";
    fs::create_directories(folder);
    ScopedEnv folderEnv("UPLOAD_EXIT_FOLDER", folder);
    struct Case {
        const char* mode;
        long delayMicros;
    };
    std::vector<Case> cases = {{"during-run", 0}};
    for (long delay : {0L,   0L,    0L,    0L,    20L,   50L,   100L,  200L,   300L,   500L,
                       700L, 1000L, 1500L, 2000L, 3000L, 5000L, 8000L, 12000L, 20000L, 50000L})
        cases.push_back({"at-end", delay});
    cases.push_back({"during-upload", 0});
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " + " + std::to_string(c.delayMicros) + " us");
        ScopedEnv mode("UPLOAD_EXIT_MODE", c.mode);
        ScopedEnv delay("UPLOAD_EXIT_DELAY_US", std::to_string(c.delayMicros));
        const int requestsBefore = server_->RequestCount();
        ScopedEnv request("UPLOAD_EXIT_REQUEST", server_->RequestFile(requestsBefore + 1));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunAndWait({self, "--gtest_filter=UploadExitChild.RunThenExit"}), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(fs::exists(folder + kBenchmarkFileName));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
        if (std::string(c.mode) == "during-run") {
            EXPECT_LT(took, std::chrono::seconds(10));          // a whole run would take minutes
            EXPECT_EQ(server_->RequestCount(), requestsBefore); // a run ended by the exit is not uploaded
        }
        if (std::string(c.mode) == "during-upload") {
            EXPECT_EQ(server_->RequestCount(), requestsBefore + 1);
        }
    }
}
