// The benchmark's figures and how they are written out: a Markdown report, the same
// that docs/PERFORMANCE.md keeps from the last run.
#pragma once

#include "output_bytes.hpp"
#include "screen_reference.hpp"
#include "tone_timeline.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvizor::bench {

struct Series {
    std::string name;
    std::vector<double> ms;  // one per run
};

// A program timed against its baseline, both in the same run; `others` are timed
// alongside them to show where the time goes, each as a ratio to the same baseline.
struct Comparison {
    Series subject;
    Series baseline;
    std::optional<Series> secondBaseline;  // the subject's ratio is given against it too
    std::vector<Series> others;
    double target = 1.5;  // the subject's ratio to the baseline aimed at
};

struct ScreenCost {
    std::size_t bytes = 0;  // written for the screen, up to its answer prompt
    ScreenReference reference;
    ByteKinds kinds;  // of those bytes
};

struct ProgramRun {
    std::string program;
    std::string answers;
    std::string speaker;                 // its KVIZOR_SPEAKER
    std::vector<ScreenCost> screens;     // the five question screens
    std::vector<ScreenReference> pages;  // each screen as it stands before it is cleared, and the last one
    std::size_t totalBytes = 0;
    ByteKinds totalKinds;
    long long peakResidentKiB = 0;  // VmHWM at the last prompt, just before the program ends
    std::vector<ToneSegment> tones;

    ScreenReference RunReference() const;
};

struct TuneFigures {
    struct Run {
        bool measured = false;
        int tonesFound = 0;
        double lengthMs = 0;
        double worstToneErrorMs = 0;  // signed, the largest in size
        double worstPitchErrorHz = 0;
    };
    std::string name;
    std::string source;
    double expectedMs = 0;
    std::vector<Run> runs;
};

struct IdleFigures {
    std::string name;
    double seconds = 0;
    long long cpuTicks = 0;
    long long wakeUps = 0;  // context switches, all threads
    long long runNs = 0;    // time on a CPU, all threads
    bool looks = false;     // wakes by design, now and then: no target of 0 ticks
    int threads = 0;
    std::size_t bytesWritten = 0;
    long long peakResidentKiB = 0;
};

struct Report {
    bool quick = false;
    int startRepetitions = 0;
    int tuneRuns = 0;
    Comparison start;
    bool launcherBuilt = false;
    std::optional<Comparison> handOff;
    std::optional<long long> launcherPeakKiB;
    std::optional<ScreenCost> launcherTitle;
    std::vector<IdleFigures> idle;
    std::vector<TuneFigures> tunes;
    bool speakerTimeline = false;       // the speaker keeps a timeline that was read in-process
    std::vector<double> latestCallsMs;  // of each in-process run: its latest change after its moment
    ProgramRun kvz10Run;
    ProgramRun kvz10WrongRun;
    std::vector<ProgramRun> otherRuns;                         // kvz1 to kvz9
    std::vector<std::pair<std::string, long long>> livePeaks;  // kvz10 after its tune played live: speaker, KiB
    double analyserErrorMs = 0;
    std::vector<std::string> notes;
};

double Median(std::vector<double> values);

// nproc, CPU model, kernel, compiler, build type.
std::string DescribeMachine();

std::string Markdown(const Report& report, const std::string& machine);

}  // namespace kvizor::bench
