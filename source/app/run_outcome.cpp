#include "app/run_outcome.h"

#include <algorithm>
#include <cmath>
#include <limits>

using Result = BenchmarkInterface::Result;

namespace {

uint64_t BytesMoved(const Result& pass) {
    return pass.bytesRead + pass.bytesWritten;
}

} // namespace

PassOutcome OutcomeOfPass(const Result& pass, bool runStopped, uint64_t buffSize) {
    if (runStopped && BytesMoved(pass) < pass.blocksPerIteration * buffSize) {
        return PassOutcome::Stopped; // cut short (or never begun) by the stop: its blocks were not all moved
    }
    return pass.success ? PassOutcome::Measured : PassOutcome::Failed;
}

PassOutcome OutcomeOfKeptPass(const std::vector<Result>& passes, size_t i, bool runStopped,
                              uint64_t buffSize) {
    // The run goes on after most failed passes, so only the last kept pass of the list can be the one the
    // stop cut short: an earlier short pass failed on its own.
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
    const auto add = [&reasons](std::string reason) {
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
            reasons.push_back(std::move(reason));
        }
    };
    if (!run.runError.empty()) {
        add("The benchmark could not run: " + run.runError);
    }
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
            case PassOutcome::Failed:
                add("The benchmark failed: " +
                    (pass.error.empty() ? std::string("a pass moved no data") : pass.error));
                break;
            }
        }
    }
    if (run.stopped) {
        add(stoppedPass ? "The benchmark was stopped: the pass under way was not finished and is not shown"
                        : "The benchmark was stopped before all its repetitions ran");
    }
    return reasons;
}

GaugeReading ReadGauge(const BenchmarkSnapshot& run, bool read, bool running, uint64_t buffSize) {
    return ReadGauge(run.progress, read ? run.readResults : run.writeResults, run.stopped, read, running,
                     buffSize);
}

GaugeReading ReadGauge(const Result& live, const std::vector<Result>& kept, bool runStopped, bool read,
                       bool running, uint64_t buffSize) {
    GaugeReading reading;
    const double liveSpeed = read ? live.readMBps : live.writeMBps;
    // The live record belongs to a pass of this kind that runs now while the pass of its repetition is
    // not yet kept; once kept (and judged by the disk check) the kept result speaks for it.
    const bool passRuns =
        running && live.iteration >= 0 && kept.size() <= static_cast<size_t>(live.iteration);
    if (passRuns && liveSpeed > 0 && live.error.empty()) {
        reading.figure = true;
        reading.value = static_cast<float>(liveSpeed);
        reading.bytesMoved = read ? live.bytesRead : live.bytesWritten;
        return reading;
    }
    if (!kept.empty() &&
        OutcomeOfKeptPass(kept, kept.size() - 1, runStopped, buffSize) == PassOutcome::Measured) {
        reading.figure = true;
        reading.value = static_cast<float>(read ? kept.back().readMBps : kept.back().writeMBps);
    }
    return reading;
}
