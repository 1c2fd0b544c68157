#pragma once

// The results document of a finished benchmark run and its upload to the results server.

#include "benchmark/benchmark_records.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

// Everything the results document is made of, copied from the status under its lock so that the
// document can be built while a new run already overwrites the status.
struct ResultsDocumentInput {
    BenchmarkParameters parameters; // the status's copy taken at Start, without its status text
    std::vector<double> writeMBps;  // writeMBps of every kept write result, in repetition order
    std::vector<double> readMBps;   // readMBps of every kept read result
};

// The compact results document: "app" {"edition", "version"}, "misc" {"themeColors"}, "params",
// "readResults", "system", "writeResults", members in key byte order. Every text (the folder, the disk's
// and volume's records, the system information) is made valid UTF-8 first, each byte that starts no
// well-formed sequence replaced by U+FFFD. Throws a JSON exception when the embedded disk or volume text is
// not JSON.
std::string BuildResultsJson(const ResultsDocumentInput& input, const nlohmann::json& systemInfo,
                             const std::string& themeColorsHex);

// Copies the document's inputs from the status, under the status's lock.
ResultsDocumentInput CopyResultsDocumentInput(const BenchmarkStatus& status);

// True when the status holds a run worth uploading: not stopped, no run error, and every kept write
// and read result succeeded (a run of 0 repetitions counts as succeeded). Reads under the status's lock.
bool IsUploadableRun(const BenchmarkStatus& status);

// The theme text ("misc"/"themeColors") the document carries: the provider is called once per document,
// on the thread that builds it. Without one the text is empty. The application installs its theme store's.
void SetResultsThemeSource(std::function<std::string()> themeColorsHex);

// Builds the document from the status (with GetSystemInfo and the theme source) and replaces the
// status's resultsJson with it, under the lock, only once the whole text is made. Throws like
// BuildResultsJson; resultsJson then keeps its earlier text. GetSystemInfo is not locked: call this only
// where no other document is being built (runs end one at a time, and each builds its own).
void MakeResultsJson(BenchmarkStatus& status);

// Called on the run thread at the end of a run; returns without waiting for the results server. When the
// run is uploadable it empties serverId, builds the run's document into resultsJson (or, when that fails,
// keeps the reason in resultsJsonError and prints it) and hands the document to the upload thread, which
// posts it to ResultsServerHost() at "api/1/benchmark" and keeps the "id" text of the reply in serverId
// while the status still holds that document. One upload runs at a time; a newer document replaces one
// that is still waiting (see the upload thread). Every failure is printed once; none escapes.
void SendBenchmarkResult(BenchmarkStatus& status);

// Waits until the upload thread has nothing under way and nothing waiting (at once when there is none).
void WaitForResultsUpload();

// Ends the uploads for good, for the program's exit: the upload under way is given up within a fraction
// of a second (nothing of it is stored), a waiting one is dropped, and no later run starts one. Returns once
// the upload thread has ended. Called by the application's teardown and, at the latest, at process exit.
void EndResultsUploads();

// The upload task itself, synchronous: empties serverId, builds and stores the document, posts it and
// keeps the reply's identifier; what the upload thread does for each run.
void UploadBenchmarkResult(BenchmarkStatus& status, const ResultsDocumentInput& input);

// Makes the benchmark engine call SendBenchmarkResult at the end of every run. Call once at start-up.
void InstallResultsUpload();
