/*
 * Turns the figures of a finished benchmark run into one Markdown report. Markdown writes the
 * sections in a fixed order to a single string stream and hands the stream to helpers that append
 * a table or a row; smaller helpers return formatted cells. Timings and tune lengths go through
 * Median, byte counts through Ratio, and both end in a Verdict against a target. Table headings
 * and rows are separate string literals, so a column added to one must be added to the other.
 * Nothing is measured here: apart from the clock and the machine's description, the figures come
 * from the Report.
 */
#include "bench_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

#ifndef KVIZOR_BENCH_BUILD_TYPE
// Stands in when the build defines no type. A definition from the build must be a quoted string,
// since DescribeMachine streams it as it is.
#define KVIZOR_BENCH_BUILD_TYPE "unknown"
#endif

namespace kvizor::bench {
namespace {

// The precision is passed as an argument through the * in the format: Fixed(1.256, 2) gives
// "1.26". snprintf cuts anything longer than 63 characters instead of overrunning the buffer.
std::string Fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// As Fixed, but the + flag prints a sign for positive values too, so an error of 0.5 reads "+0.50"
// and its direction is visible.
std::string Signed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%+.*f", decimals, value);
    return buffer;
}

std::string Verdict(bool met) { return met ? "met" : "**missed**"; }

// Bytes written per byte of reference: 2500 against 2000 gives 1.25. An empty reference gives 0
// instead of a division by zero.
double Ratio(std::size_t bytes, const ScreenReference& ref)
{
    return ref.Total() == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(ref.Total());
}

// Gives, for example, "1200 + 90 (6 runs) + 25". The runs are a count that explains the colour
// bytes, not a further term of the sum.
std::string Breakdown(const ScreenReference& ref)
{
    return std::to_string(ref.textBytes) + " + " + std::to_string(ref.colourBytes) + " (" +
           std::to_string(ref.colourRuns) + " runs) + " + std::to_string(ref.lineEnds);
}

// Needs at least one time in the series, because the minimum and maximum are dereferenced.
// withRatio is false for the baseline's own row, which then shows a fixed 1.00×.
std::string TimingRow(const Series& series, const std::string& label, double baseline, bool withRatio)
{
    // lo and hi are iterators into series.ms. They stay valid across the call of Median, which
    // sorts a copy of its own.
    const auto [lo, hi] = std::minmax_element(series.ms.begin(), series.ms.end());
    const double median = Median(series.ms);
    return "| " + label + " | " + Fixed(median, 3) + " | " + Fixed(*lo, 3) + " | " + Fixed(*hi, 3) + " | " +
           std::to_string(series.ms.size()) + " | " +
           (withRatio && baseline > 0 ? Fixed(median / baseline, 2) + "×" : "1.00×") + " |\n";
}

// Every row, the second baseline's included, is divided by the median of the first baseline, so
// the ratio column has one scale. The figure judged is the ratio of the medians, not a median of
// ratios: 3.0 ms against 2.0 ms is 1.50×.
void TimingSection(std::ostringstream& out, const Comparison& c)
{
    const double baseline = Median(c.baseline.ms);
    const double ratio = baseline > 0 ? Median(c.subject.ms) / baseline : 0;
    out << "| | median ms | min ms | max ms | runs | ratio to baseline |\n|---|---:|---:|---:|---:|---:|\n";
    out << TimingRow(c.subject, "**" + c.subject.name + "**", baseline, true);
    out << TimingRow(c.baseline, "baseline: " + c.baseline.name, baseline, false);
    if (c.secondBaseline)
        out << TimingRow(*c.secondBaseline, "second baseline: " + c.secondBaseline->name, baseline, true);
    for (const auto& other : c.others) out << TimingRow(other, "for comparison: " + other.name, baseline, true);
    out << "\nRatio of medians: **" << Fixed(ratio, 2) << "×** (target ≤ " << Fixed(c.target, 1)
        << "×: " << Verdict(ratio <= c.target) << ")";
    // This is the one figure divided by the second baseline. It is left out when that median is
    // not above zero, which would make the division meaningless.
    if (c.secondBaseline && Median(c.secondBaseline->ms) > 0)
        out << "; against the second baseline " << Fixed(Median(c.subject.ms) / Median(c.secondBaseline->ms), 2) << "×";
    out << ".\n\n";
}

// Seven cells in the order of the headings from "text" to "controls" in ScreenTable and
// LauncherTitleTable. The outer bars are left to the caller.
std::string KindColumns(const ByteKinds& k)
{
    return std::to_string(k.text) + " | " + std::to_string(k.colours) + " | " + std::to_string(k.cursorMoves) + " | " +
           std::to_string(k.modes) + " | " + std::to_string(k.erases) + " | " + std::to_string(k.palette) + " | " +
           std::to_string(k.controls);
}

// The verdicts compare the unrounded ratio, so 1.254 is printed as 1.25 and still counts as
// missed.
void ScreenTable(std::ostringstream& out, const ProgramRun& run)
{
    out << "| " << run.program << ", answers " << run.answers
        << " | bytes | text | SGR | cursor moves | modes | erase | palette | controls | reference: text + colour + line ends | reference | ratio | target ≤ 1.25× |\n";
    out << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---|\n";
    for (std::size_t q = 0; q < run.screens.size(); ++q) {
        const auto& s = run.screens[q];
        const double ratio = Ratio(s.bytes, s.reference);
        out << "| question " << q + 1 << " screen" << (q == 0 ? " (from exec)" : "") << " | " << s.bytes << " | "
            << KindColumns(s.kinds) << " | " << Breakdown(s.reference) << " | " << s.reference.Total() << " | "
            << Fixed(ratio, 2) << " | " << Verdict(ratio <= 1.25) << " |\n";
    }
    // The whole run is set against the sum of its pages, not of the screen references in the rows
    // above, so the last row need not be the total of the others.
    const auto ref = run.RunReference();
    const double ratio = Ratio(run.totalBytes, ref);
    out << "| whole run | " << run.totalBytes << " | " << KindColumns(run.totalKinds) << " | " << Breakdown(ref)
        << " | " << ref.Total() << " | " << Fixed(ratio, 2) << " | " << Verdict(ratio <= 1.25) << " |\n";
}

// One row under the same columns as ScreenTable, for the launcher's title screen.
void LauncherTitleTable(std::ostringstream& out, const ScreenCost& s)
{
    const double ratio = Ratio(s.bytes, s.reference);
    out << "| kvizor | bytes | text | SGR | cursor moves | modes | erase | palette | controls | reference: text + colour + line ends | reference | ratio | target ≤ 1.25× |\n"
        << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---|\n"
        << "| title screen and prompt (from exec) | " << s.bytes << " | " << KindColumns(s.kinds) << " | "
        << Breakdown(s.reference) << " | " << s.reference.Total() << " | " << Fixed(ratio, 2) << " | "
        << Verdict(ratio <= 1.25);
    // Palette bytes are part of s.bytes, so the subtraction cannot wrap. With 3000 bytes, 400 of
    // them palette, and a reference of 2000, the row shows 1.50 and then 1.30 without the palette;
    // the verdict rests on the 1.50.
    if (s.kinds.palette > 0)
        out << " (" << Fixed(Ratio(s.bytes - s.kinds.palette, s.reference), 2) << " without its " << s.kinds.palette
            << " palette bytes)";
    out << " |\n\n";
}

// Writes one cell per screen, while the heading in Markdown has fixed columns q1 to q5, so a run
// needs five screens for its last verdict to fall under its heading.
void ProgramRow(std::ostringstream& out, const ProgramRun& run)
{
    const auto ref = run.RunReference();
    const double ratio = Ratio(run.totalBytes, ref);
    out << "| " << run.program << " | " << run.answers << " | " << run.totalBytes << " | " << ref.Total() << " | "
        << Fixed(ratio, 2) << " | " << Verdict(ratio <= 1.25) << " |";
    // Judged apart from the whole run, since a total within the target can hide one costly screen:
    // ratios of 1.1 and 1.4 fail here even if the run as a whole passes.
    bool allMet = true;
    for (const auto& s : run.screens) {
        const double r = Ratio(s.bytes, s.reference);
        allMet = allMet && r <= 1.25;
        out << " " << Fixed(r, 2);
        if (s.kinds.palette > 0)
            out << " (" << Fixed(Ratio(s.bytes - s.kinds.palette, s.reference), 2) << " without its " << s.kinds.palette
                << " palette bytes)";
        out << " |";
    }
    out << " " << Verdict(allMet) << " |\n";
}

// Sums up the recordings of one tune. Runs that could not be measured are left out of the medians
// and merely counted, so one bad recording does not distort the figures.
void TuneRow(std::ostringstream& out, const TuneFigures& t)
{
    std::vector<double> lengths, toneErrors;
    // worstTone keeps its sign, to show whether the tone was too long or too short, and is
    // therefore compared by absolute value below.
    double worstTone = 0, worstPitch = 0;
    int unmeasured = 0;
    std::string found;
    for (const auto& r : t.runs) {
        if (!r.measured) {
            ++unmeasured;
            found += (found.empty() ? "" : ", ") + std::to_string(r.tonesFound);
            continue;
        }
        lengths.push_back(r.lengthMs);
        toneErrors.push_back(std::abs(r.worstToneErrorMs));
        if (std::abs(r.worstToneErrorMs) > std::abs(worstTone)) worstTone = r.worstToneErrorMs;
        worstPitch = std::max(worstPitch, r.worstPitchErrorHz);
    }
    // With no measured run there is nothing to take a median of. The row lists how many tones were
    // found in each run and fills the remaining five of the nine columns with empty cells.
    if (lengths.empty()) {
        out << "| " << t.name << " | " << t.source << " | " << Fixed(t.expectedMs, 0) << " | not measured: tones found "
            << found << " | | | | | |\n";
        return;
    }
    // The error is that of the median run: lengths of 4998, 5001 and 5003 ms against an expected
    // 5000 give +1.00.
    const double length = Median(lengths);
    const double error = length - t.expectedMs;
    const double tone = Median(toneErrors);
    // The verdict uses the median length error and the median of the runs' worst tone errors. The
    // worst over all runs and the pitch are shown but not judged: tone errors of 0.5, 1 and 6 ms
    // have a median of 1 and pass, beside a worst of 6.
    out << "| " << t.name << " | " << t.source << " | " << Fixed(t.expectedMs, 0) << " | " << Fixed(length, 2) << " | "
        << Signed(error, 2) << " | " << Fixed(tone, 2) << " | " << Signed(worstTone, 2) << " | " << Fixed(worstPitch, 2)
        << " | " << Verdict(std::abs(error) <= 5 && tone <= 2)
        << (unmeasured ? " (" + std::to_string(unmeasured) + " runs unreadable)" : "") << " |\n";
}

// For display; the targets are checked in KiB. A peak of 4095 KiB is printed as 4.00 MiB and still
// meets the limit of less than 4096.
std::string Mib(long long kib) { return Fixed(static_cast<double>(kib) / 1024.0, 2); }

}  // namespace

// Adds up the references of the run's pages, the denominator for the bytes of a whole run in
// ScreenTable and ProgramRow.
ScreenReference ProgramRun::RunReference() const
{
    ScreenReference total;
    for (const auto& page : pages) total += page;
    return total;
}

// Takes its argument by value, so sorting leaves the caller's order alone. An empty list gives 0,
// which TimingSection tests for before dividing.
double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the two middle values: 1, 2, 3, 4 gives 2.5. An odd count takes the
    // middle one.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reads the processor's name from /proc/cpuinfo. If the file cannot be opened the loop does not
// run, and the name stays "unknown".
std::string DescribeMachine()
{
    std::string model = "unknown";
    bool virtualMachine = false;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // The line has the form "model name : X"; the 2 skips the colon and the space after it.
        if (line.starts_with("model name") && model == "unknown") model = line.substr(line.find(':') + 2);
        if (line.starts_with("flags")) {
            // The added space lets " hypervisor " match as a whole word even when it is the last
            // flag. The loop then stops, as later processors repeat the same fields.
            virtualMachine = (line + " ").find(" hypervisor ") != std::string::npos;
            break;
        }
    }
    utsname u{};
    uname(&u);
    std::ostringstream out;
    // __VERSION__ and the build type are fixed when this file is compiled, so they describe the
    // harness's own build.
    out << "- processors (nproc): " << sysconf(_SC_NPROCESSORS_ONLN) << "\n"
        << "- CPU: " << model << (virtualMachine ? " (a virtual machine: the CPU flags name a hypervisor)" : "") << "\n"
        << "- kernel: " << u.sysname << " " << u.release << " " << u.machine << "\n"
        << "- compiler: g++ " << __VERSION__ << ", build type " << KVIZOR_BENCH_BUILD_TYPE << "\n";
    return out.str();
}

// Parts of the report are optional. A missing hand-off or launcher peak leaves a "pending" text in
// its place, so the section numbers stay the same from run to run; a missing launcher title is
// left out.
std::string Markdown(const Report& r, const std::string& machine)
{
    std::ostringstream out;
    char date[64];
    const std::time_t now = std::time(nullptr);
    // gmtime, not localtime, because the format labels the time as UTC.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    out << "### Run of " << date << (r.quick ? " (quick)" : "") << "\n\n" << machine << "\n";
    out << "Start-up timings are medians of " << r.startRepetitions << " runs of each program and baseline, "
        << "taken in alternation; tunes are medians of " << r.tuneRuns << " whole run(s) each.\n\n";

    out << "Each time runs from just before the harness forks the program (for the hand-off: writes Enter) to the "
           "return of the read that brought the screen's last byte from the terminal; opening the pty and the "
           "emulator's parsing are outside it.\n\n";
    out << "#### 1. kvz10 start-up: fork to the last byte of the first question screen\n\n";
    TimingSection(out, r.start);

    out << "#### 2. Launcher hand-off: Enter after \"10\" to the last byte of kvz10's first question screen\n\n";
    if (r.handOff) TimingSection(out, *r.handOff);
    else out << "Pending: the launcher `kvizor` is not built yet.\n\n";

    out << "#### 3. Bytes written to the terminal\n\n"
        << "Reference: the screen as libvterm shows it; its text in UTF-8 (rows trimmed), a full SGR for each run of "
           "cells in the same colours, one byte per row for its line end. A question screen counts from the Enter "
           "that ends the previous one (the first from exec) to its answer prompt; the whole run counts every byte "
           "against the sum of the screens as they stand before each is cleared.\n\n";
    out << "Columns from \"text\" to \"controls\" split the bytes written: printable text, colour changes (SGR), "
           "cursor addressing, modes (cursor shown or hidden, autowrap, scroll region), erases, palette loads (OSC), "
           "and CR, LF, BS, BEL.\n\n";
    if (r.launcherTitle) LauncherTitleTable(out, *r.launcherTitle);
    ScreenTable(out, r.kvz10Run);
    out << "\n| program | answers | whole run bytes | reference | ratio | whole run ≤ 1.25× | q1 | q2 | q3 | q4 | q5 | every screen ≤ 1.25× |\n"
        << "|---|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---|\n";
    // The kvz10 run is repeated here from the detailed table above, to stand beside the other
    // programs and its own run with wrong answers.
    for (const auto& run : r.otherRuns) ProgramRow(out, run);
    ProgramRow(out, r.kvz10Run);
    ProgramRow(out, r.kvz10WrongRun);
    out << "\n";

    out << "#### 4. Tunes\n\n"
        << "| tune | taken from | expected ms | median length ms | length error ms | median worst tone error ms | worst tone error over runs ms | worst pitch error Hz | target ±5 ms, ±2 ms per tone |\n"
        << "|---|---|---:|---:|---:|---:|---:|---:|---|\n";
    for (const auto& tune : r.tunes) TuneRow(out, tune);
    if (!r.speakerTimeline)
        out << "\nThe speaker keeps no tone timeline in this build: only the recordings were read.\n";
    // The check also guards max_element, whose result is dereferenced and needs a non-empty list.
    if (!r.latestCallsMs.empty())
        out << "\nIn-process, the program came to a Tone or Silence at most "
            << Fixed(*std::max_element(r.latestCallsMs.begin(), r.latestCallsMs.end()), 2)
            << " ms after its moment (the median of each run's latest: " << Fixed(Median(r.latestCallsMs), 2)
            << " ms): how late it woke from a pause. A change after a pause is given the pause's end as its "
               "moment, so this is in no tone's length.\n";
    // A negative error is the mark of a failed analysis, not a measurement.
    out << "\nThe analysis of a synthetic recording with known boundaries is off by at most "
        << (r.analyserErrorMs < 0 ? std::string("(failed)") : Fixed(r.analyserErrorMs, 3) + " ms") << ".\n\n";

    out << "#### 5. Idle cost and peak memory\n\n"
        << "| waiting for a key | window s | CPU ticks | threads | context switches | CPU us per switch | bytes "
           "written | target 0 ticks |\n"
        << "|---|---:|---:|---:|---:|---:|---:|---|\n";
    // runNs is divided by 1000 for microseconds and then by the switches: 1,500,000 ns over 30
    // switches is 50.0. With no switches a dash is shown. An entry marked looks wakes on a timer
    // by design, so it gets a note instead of a verdict on zero ticks.
    for (const auto& f : r.idle)
        out << "| " << f.name << " | " << Fixed(f.seconds, 1) << " | " << f.cpuTicks << " | " << f.threads << " | "
            << f.wakeUps << " | "
            << (f.wakeUps > 0 ? Fixed(static_cast<double>(f.runNs) / 1000.0 / static_cast<double>(f.wakeUps), 1) : "-")
            << " | " << f.bytesWritten << " | " << (f.looks ? "looks every 200 ms" : Verdict(f.cpuTicks == 0))
            << " |\n";
    out << "\n| program | peak resident (VmHWM) KiB | MiB | target < 4 MiB |\n|---|---:|---:|---|\n";
    // Collects pointers so that the runs are not copied; they point into r, which outlives the
    // list.
    std::vector<const ProgramRun*> all;
    for (const auto& run : r.otherRuns) all.push_back(&run);
    all.push_back(&r.kvz10Run);
    for (const auto* run : all)
        out << "| " << run->program << " at its last prompt, after the tune (KVIZOR_SPEAKER=" << run->speaker << ") | "
            << run->peakResidentKiB << " | " << Mib(run->peakResidentKiB) << " | "
            << Verdict(run->peakResidentKiB < 4096) << " |\n";
    for (const auto& [speaker, kib] : r.livePeaks)
        out << "| kvz10 at its last prompt, after the tune played live (" << speaker << ") | " << kib << " | "
            << Mib(kib) << " | " << Verdict(kib < 4096) << " |\n";
    if (r.launcherPeakKiB)
        out << "| kvizor, back from running kvz10 | " << *r.launcherPeakKiB << " | " << Mib(*r.launcherPeakKiB) << " | "
            << Verdict(*r.launcherPeakKiB < 4096) << " |\n";
    else out << "| kvizor | pending | | not built yet |\n";
    // Baselines are recognised by a name that starts with "baseline" and get an empty cell, since
    // the memory target is for the programs. Renaming them would give them a verdict.
    for (const auto& f : r.idle)
        out << "| " << f.name << ", after " << Fixed(f.seconds, 0) << " s | " << f.peakResidentKiB << " | "
            << Mib(f.peakResidentKiB) << " | "
            << (f.name.starts_with("baseline") ? std::string() : Verdict(f.peakResidentKiB < 4096)) << " |\n";
    out << "\n";
    for (const auto& note : r.notes) out << "Note: " << note << "\n\n";
    return out.str();
}

}  // namespace kvizor::bench
