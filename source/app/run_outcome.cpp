#include "app/run_outcome.h"

#include <algorithm>
#include <cmath>
#include <limits>

using Result = BenchmarkInterface::Result;

namespace {

// The kind of a failure text: the text with each number ("7", "0.1") standing as one '#'.
std::string ReasonKind(const std::string& reason) {
    const auto digit = [&reason](size_t i) {
        return i < reason.size() && reason[i] >= '0' && reason[i] <= '9';
    };
    std::string kind;
    kind.reserve(reason.size());
    size_t i = 0;
    while (i < reason.size()) {
        if (!digit(i)) {
            kind += reason[i++];
            continue;
        }
        kind += '#';
        while (digit(i)) {
            ++i;
        }
        if (i < reason.size() && reason[i] == '.' && digit(i + 1)) { // a decimal part
            ++i;
            while (digit(i)) {
                ++i;
            }
        }
    }
    return kind;
}

} // namespace

PassOutcome OutcomeOfPass(const Result& pass, bool runStopped, uint64_t buffSize) {
    // A pass's own failure stands whatever the stop did: only a pass that ended without an error of its
    // own, or with the stop's own text, was cut short (or never begun) by the stop.
    if (PassCutShortByStop(pass, runStopped, buffSize)) {
        return PassOutcome::Stopped; // its blocks were not all moved
    }
    return pass.success ? PassOutcome::Measured : PassOutcome::Failed;
}

PassOutcome OutcomeOfKeptPass(const std::vector<Result>& passes, size_t i, bool runStopped,
                              uint64_t buffSize) {
    // The run goes on after most failed passes, so only the last kept pass of the list can be the one the
    // stop cut short: an earlier short pass failed on its own (and so may the last, see OutcomeOfPass).
    return OutcomeOfPass(passes[i], runStopped && i + 1 == passes.size(), buffSize);
}

std::vector<double> DrawnPassSpeeds(const std::vector<Result>& passes, bool read, bool runStopped,
                                    uint64_t buffSize) {
    std::vector<double> speeds;
    speeds.reserve(passes.size());
    for (size_t i = 0; i < passes.size(); ++i) {
        const Result& pass = passes[i];
        speeds.push_back(OutcomeOfKeptPass(passes, i, runStopped, buffSize) == PassOutcome::Measured
                             ? (read ? pass.readMBps : pass.writeMBps)
                             : std::numeric_limits<double>::quiet_NaN());
    }
    return speeds;
}

bool HasDrawnSpeed(const std::vector<double>& speeds) {
    return std::any_of(speeds.begin(), speeds.end(), [](double v) { return !std::isnan(v); });
}

std::vector<std::string> RunShortfallReasons(const BenchmarkSnapshot& run, uint64_t buffSize) {
    std::vector<std::string> reasons;
    if (!run.runError.empty()) {
        reasons.push_back("The benchmark could not run: " + run.runError);
    }
    // The failures of one kind (texts that differ only in their numbers: a byte offset, MB figures) make
    // one line, worded by the first pass of the kind and counting them all.
    struct Failure {
        std::string kind, first;
        size_t passes = 0;
    };
    std::vector<Failure> failures;
    bool stoppedPass = false;
    const size_t repetitions = std::max(run.writeResults.size(), run.readResults.size());
    for (size_t i = 0; i < repetitions; ++i) {
        for (const auto* passes : {&run.writeResults, &run.readResults}) {
            if (i >= passes->size()) {
                continue;
            }
            const Result& pass = (*passes)[i];
            switch (OutcomeOfKeptPass(*passes, i, run.stopped, buffSize)) {
            case PassOutcome::Measured:
                break;
            case PassOutcome::Stopped:
                stoppedPass = true;
                break;
            case PassOutcome::Failed: {
                std::string text = pass.error.empty() ? std::string("a pass moved no data") : pass.error;
                std::string kind = ReasonKind(text);
                auto same = std::find_if(failures.begin(), failures.end(),
                                         [&kind](const Failure& f) { return f.kind == kind; });
                if (same == failures.end()) {
                    failures.push_back({std::move(kind), std::move(text), 1});
                } else {
                    ++same->passes;
                }
                break;
            }
            }
        }
    }
    for (const Failure& f : failures) {
        reasons.push_back(f.passes == 1 ? "The benchmark failed: " + f.first
                                        : "The benchmark failed in " + std::to_string(f.passes) +
                                              " passes, the first: " + f.first);
    }
    if (run.stopped) {
        reasons.push_back(stoppedPass
                              ? std::string(kStoppedPassText) + " and is not shown"
                              : std::string("The benchmark was stopped before all its repetitions ran"));
    }
    return reasons;
}

GaugeReading ReadGauge(const BenchmarkSnapshot& run, bool read, bool running, uint64_t buffSize,
                       std::chrono::steady_clock::time_point now) {
    return ReadGauge(run.progress, read ? run.readResults : run.writeResults, run.stopped, read, running,
                     buffSize, now);
}

GaugeReading ReadGauge(const Result& live, const std::vector<Result>& kept, bool runStopped, bool read,
                       bool running, uint64_t buffSize, std::chrono::steady_clock::time_point now) {
    GaugeReading reading;
    const uint64_t liveBytes = read ? live.bytesRead : live.bytesWritten;
    // The live record belongs to a pass of this kind that runs now while the pass of its repetition is
    // not yet kept; once kept (and judged by the disk check) the kept result speaks for it.
    const bool passRuns =
        running && live.iteration >= 0 && kept.size() <= static_cast<size_t>(live.iteration);
    if (passRuns && liveBytes > 0 && live.error.empty()) {
        // The rate so far at this moment, not at the last block: a stalled transfer brings it down.
        const double seconds = std::chrono::duration<double>(now - live.passStart).count();
        reading.figure = true;
        reading.value =
            static_cast<float>(static_cast<double>(liveBytes) / 1048576.0 / std::max(seconds, 1e-9));
        reading.bytesMoved = liveBytes;
        return reading;
    }
    if (!kept.empty() &&
        OutcomeOfKeptPass(kept, kept.size() - 1, runStopped, buffSize) == PassOutcome::Measured) {
        reading.figure = true;
        reading.value = static_cast<float>(read ? kept.back().readMBps : kept.back().writeMBps);
    }
    return reading;
}
