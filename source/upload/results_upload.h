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
    BenchmarkParameters parameters; // the status's copy taken at Start
    std::vector<double> writeMBps;  // writeMBps of every kept write result, in repetition order
    std::vector<double> readMBps;   // readMBps of every kept read result
};

// The compact results document: "app" {"edition", "version"}, "misc" {"themeColors"}, "params",
// "readResults", "system", "writeResults", members in key byte order. Throws a JSON exception when the
// embedded disk or volume text is not JSON or a text is not valid UTF-8.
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
// while no upload runs (the upload task calls it for itself).
void MakeResultsJson(BenchmarkStatus& status);

// Called on the run thread at the end of a run: when the run is uploadable, waits for an upload that is
// still going and starts a new one on a thread of its own, from a copy of the run taken now. The upload
// empties serverId, builds resultsJson, posts it to ResultsServerHost() at "api/1/benchmark", and keeps
// the "id" text of the reply in serverId. Every failure is printed once; none escapes the upload thread.
void SendBenchmarkResult(BenchmarkStatus& status);

// Waits until the last upload started by SendBenchmarkResult has ended (at once when there is none).
void WaitForResultsUpload();

// The upload task itself, synchronous: what SendBenchmarkResult runs on its thread.
void UploadBenchmarkResult(BenchmarkStatus& status, const ResultsDocumentInput& input);

// Makes the benchmark engine call SendBenchmarkResult at the end of every run. Call once at start-up.
void InstallResultsUpload();
