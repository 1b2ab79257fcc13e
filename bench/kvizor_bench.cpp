// Kvizor's benchmark: the real programs on a pseudo-terminal, side by side with the
// least a program could do for the same screen, in one run.
//
//   kvizor_bench            every figure, many repetitions
//   kvizor_bench --quick    every figure once or a few times (CI: it must keep working)
//
// Figures are reported, never judged: the exit status says only whether they could be
// measured.
#include "bench_report.hpp"
#include "proc_stats.hpp"
#include "screen_reference.hpp"
#include "speaker_timeline.hpp"
#include "tone_timeline.hpp"

#include "banks/banks.hpp"
#include "harness/processes.hpp"
#include "harness/pty_session.hpp"
#include "pulse_server.hpp"
#include "speaker/speaker.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvizor::bench {
namespace {

using Clock = std::chrono::steady_clock;
using harness::PtySession;
using harness::SessionOptions;
using namespace std::chrono_literals;

// The sessions are synchronised on these texts, so each has to match what the programs print byte
// for byte. A reworded prompt in a program shows up here as a wait that runs out.
constexpr std::string_view kAnswerPrompt = "Введите номер правильного ответа: N=";
constexpr std::string_view kNextPrompt = "Для перехода к следующему вопросу введите число 1.";
constexpr std::string_view kExitPrompt = "Для выхода из программы введите число 1.";
constexpr std::string_view kLauncherPrompt = "Для вызова теста введите его номер N=";

// Filled by Main from the command line and passed on as const. The defaults are those of a full
// run, and --quick lowers only the two repetition counts, not the idle time.
struct Settings {
    bool quick = false;
    int startRepetitions = 51;  // per program and per baseline
    int tuneRuns = 5;           // per tune
    int idleSeconds = 10;
    std::string markdownPath;
    std::string source;    // what was built: commit and state, as the caller knows it
    bool verbose = false;  // every tone of every run to standard error
};

void PrintTones(const std::string& what, const std::vector<ToneSegment>& tones)
{
    // Standard error, because standard output carries the Markdown report and may be redirected to
    // a file.
    std::fprintf(stderr, "%s:", what.c_str());
    for (const auto& t : tones) std::fprintf(stderr, " %.0f Hz %.3f ms,", t.frequencyHz, t.LengthMs());
    std::fprintf(stderr, "\n");
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::filesystem::path Program(std::string_view name) { return harness::BuiltProgram(name); }

// The launcher is optional: when its file does not exist, the hand-off, the title screen, its idle
// probe and its peak memory are left out and the rest is still measured.
bool LauncherBuilt() { return std::filesystem::exists(Program("kvizor")); }

// One directory for the whole process, made on the first call. Several jobs call this at once,
// which works because the initialisation of a local static runs once while other threads wait for
// it. The process id in the name keeps two benchmarks running side by side apart. Main removes the
// directory at the end.
std::filesystem::path ScratchDir()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("kvizor-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// ------------------------------------------------------------------ driving a session

[[noreturn]] void Fail(const PtySession& s, const std::string& what)
{
    throw std::runtime_error(what + "\n" + s.Dump(600));
}

// `text` written after byte `from` of the output, and on the screen now.
bool WaitForNew(PtySession& s, std::string_view text, std::size_t from, harness::Timeout timeout = 10s)
{
    return s.WaitFor(
        [&](const PtySession& x) {
            return x.RawOutput().find(text, from) != std::string::npos && x.ScreenContains(text);
        },
        timeout);
}

void ExpectNew(PtySession& s, std::string_view text, std::size_t from, harness::Timeout timeout = 10s)
{
    if (!WaitForNew(s, text, from, timeout)) Fail(s, "did not see \"" + std::string(text) + "\"");
}

// Takes output in until the program has written nothing for `quiet`.
void Settle(PtySession& s, harness::Timeout quiet = 30ms)
{
    for (;;) {
        const std::size_t before = s.RawOutput().size();
        s.WaitFor([before](const PtySession& x) { return x.RawOutput().size() != before; }, quiet);
        if (s.RawOutput().size() == before) return;
    }
}

// Sends the keys and waits for what they make the program write.
void Type(PtySession& s, std::string_view keys)
{
    const std::size_t before = s.RawOutput().size();
    s.Send(keys);
    if (!s.WaitFor([before](const PtySession& x) { return x.RawOutput().size() > before; }, 10s))
        Fail(s, "no answer to keys \"" + harness::VisibleEscapes(keys) + "\"");
    Settle(s);
}

// `number` is 1 to 10 and picks the program kvz1 to kvz10. The speaker is off unless a caller asks
// for sound, and the two unset variables keep the caller's own environment from changing what is
// measured.
SessionOptions TestProgram(int number, std::string speaker = "off")
{
    SessionOptions o;
    o.argv = {Program("kvz" + std::to_string(number)).string()};
    o.env = {{"KVIZOR_SPEAKER", speaker}};
    o.unset_env = {"KVIZOR_DISPLAY", "COMSPEC"};
    return o;
}

SessionOptions Launcher()
{
    SessionOptions o;
    o.argv = {Program("kvizor").string()};
    o.env = {{"KVIZOR_SPEAKER", "off"}};
    o.unset_env = {"KVIZOR_DISPLAY", "COMSPEC"};
    return o;
}

// The bytes to write travel in an environment variable, so they must not contain a NUL, which
// would end the value early. Callers check for that before they replay a capture.
SessionOptions Baseline(std::vector<std::string> args, const std::string& bytes)
{
    SessionOptions o;
    o.argv = {Program("kvzbench_baseline").string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"KVZBENCH_BYTES", bytes}};
    o.unset_env = {"KVIZOR_DISPLAY", "COMSPEC"};
    return o;
}

// Single quotes keep everything literal for the shell except a single quote itself, which has to
// be closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out.append("'\\''");
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// ------------------------------------------------------------------ 1, 2: start-up and hand-off

// When the read that brought the last byte so far returned; the harness takes these
// times before its emulator parses the bytes.
Clock::time_point LastByteRead(const PtySession& s)
{
    // The time is looked up by byte index, so the last byte is size - 1. Empty output is handled
    // first because that subtraction would wrap around to a huge index.
    const auto at = s.RawOutput().empty() ? std::nullopt : s.ReadTime(s.RawOutput().size() - 1);
    if (!at) Fail(s, "nothing was read");
    return *at;
}

// From just before the fork to the read of the last byte of the first question screen:
// neither the harness's setting up of the pty nor its emulator is on the clock.
double TimeToPrompt(const SessionOptions& options)
{
    PtySession s(options);
    // Only the bytes are looked at while the clock runs, so that the driver answers and
    // reads as soon as it can; the screen is checked once it has all.
    const bool prompted =
        s.WaitFor([](const PtySession& x) { return x.RawOutput().find(kAnswerPrompt) != std::string::npos; }, 10s);
    Settle(s);
    if (!prompted || !s.ScreenContains(kAnswerPrompt)) Fail(s, "no question screen");
    return Ms(LastByteRead(s) - s.Forked());
}

// The bytes a screen was drawn with and the text they left on it, taken at the same settled
// moment, so that a replay of `bytes` can be compared with `text`.
struct ScreenCapture {
    std::string bytes;
    std::string text;
};

ScreenCapture CaptureFirstScreen()
{
    PtySession s(TestProgram(10));
    ExpectNew(s, kAnswerPrompt, 0);
    Settle(s);
    return {s.RawOutput(), s.ScreenText()};
}

// Draws captured bytes through the baseline program in a new session. Waiting for the exit makes
// sure that the whole replay is in before the screen is read.
std::string ScreenOfReplay(const std::string& bytes)
{
    PtySession s(Baseline({"write"}, bytes));
    ExpectNew(s, kAnswerPrompt, 0);
    s.WaitForExit();
    return s.ScreenText();
}

// Runs each measurement `repetitions` times, taking them in turn, so that a slow spell
// of the machine falls on all of them. Each round takes them in an order of its own (the
// same from run to run), so that none always comes after the same other one: the end of
// a program that has just been timed still costs the machine something.
void TimeInTurn(int repetitions, const std::vector<std::pair<Series*, std::function<double()>>>& measures)
{
    for (const auto& [series, measure] : measures) measure();  // warm the page cache and the loader's paths
    std::vector<std::size_t> order(measures.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::mt19937 shuffle(20261222);
    for (int i = 0; i < repetitions; ++i) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t j : order) {
            const auto& [series, measure] = measures[j];
            series->ms.push_back(measure());
        }
    }
}

Comparison MeasureStart(const Settings& settings, std::vector<std::string>& notes)
{
    const ScreenCapture capture = CaptureFirstScreen();
    if (capture.bytes.find('\0') != std::string::npos)
        throw std::runtime_error("kvz10 wrote a NUL byte: it cannot be replayed");
    if (ScreenOfReplay(capture.bytes) != capture.text)
        notes.push_back("The replay of kvz10's first screen does not draw the same screen.");
    // Its questions to the terminal end with the device attributes' query; the rest is the screen.
    const std::size_t queryEnd = capture.bytes.find("\x1b[c");
    if (queryEnd == std::string::npos) throw std::runtime_error("kvz10 asked the terminal nothing before its screen");
    const std::string query = capture.bytes.substr(0, queryEnd + 3);
    const std::string screen = capture.bytes.substr(queryEnd + 3);

    const SessionOptions real = TestProgram(10);
    SessionOptions realDefault = TestProgram(10);
    realDefault.env.clear();
    realDefault.unset_env.push_back("KVIZOR_SPEAKER");
    SessionOptions roundTrip = Baseline({"round-trip"}, screen);
    roundTrip.argv[0] = Program("kvzbench_baseline_static").string();
    roundTrip.env.emplace_back("KVZBENCH_QUERY", query);
    const SessionOptions base = Baseline({"write"}, capture.bytes);
    SessionOptions staticBase = base;
    staticBase.argv[0] = Program("kvzbench_baseline_static").string();
    SessionOptions cxx = base;
    cxx.argv = {Program("kvzbench_baseline_cxx").string()};
    const auto screenFile = ScratchDir() / "first-screen";
    std::ofstream(screenFile, std::ios::binary) << capture.bytes;
    SessionOptions cat = base;
    cat.argv = {"cat", screenFile.string()};
    Comparison c;
    c.target = 1.3;
    c.subject.name = "kvz10 (KVIZOR_SPEAKER=off)";
    c.baseline.name = "static C program asking the same " + std::to_string(query.size()) +
                      " bytes, reading the answers in blocks to the device attributes' end, then writing the other " +
                      std::to_string(screen.size());
    c.secondBaseline = Series{"C program writing the same " + std::to_string(capture.bytes.size()) + " bytes", {}};
    c.others = {{"the same C program linked statically", {}},
                {"cat of the same bytes from a file", {}},
                {"kvz10 with KVIZOR_SPEAKER unset (auto, the default)", {}},
                {"the same C baseline as a C++ program linked with libstdc++", {}}};
    TimeInTurn(settings.startRepetitions, {{&c.subject, [&] { return TimeToPrompt(real); }},
                                           {&c.baseline, [&] { return TimeToPrompt(roundTrip); }},
                                           {&*c.secondBaseline, [&] { return TimeToPrompt(base); }},
                                           {&c.others[0], [&] { return TimeToPrompt(staticBase); }},
                                           {&c.others[1], [&] { return TimeToPrompt(cat); }},
                                           {&c.others[2], [&] { return TimeToPrompt(realDefault); }},
                                           {&c.others[3], [&] { return TimeToPrompt(cxx); }}});
    return c;
}

// A session at the point where Enter starts the test: "10" typed.
struct HandOff {
    std::unique_ptr<PtySession> session;
    std::size_t mark = 0;
};

HandOff LauncherReady()
{
    HandOff h{std::make_unique<PtySession>(Launcher())};
    PtySession& s = *h.session;
    ExpectNew(s, kLauncherPrompt, 0);
    Settle(s);
    Type(s, "10");
    h.mark = s.RawOutput().size();
    return h;
}

// The counterpart of LauncherReady: a baseline program that waits for Enter and then starts a
// second baseline to write the captured bytes. The program's path is quoted because it becomes
// part of a shell command.
HandOff StandInReady(const std::string& bytes)
{
    const std::string command = ShellQuote(Program("kvzbench_baseline").string()) + " write";
    HandOff h{std::make_unique<PtySession>(Baseline({"on-enter", command}, bytes))};
    PtySession& s = *h.session;
    Settle(s, 20ms);
    Type(s, "10");  // echoed by the terminal's line discipline
    h.mark = s.RawOutput().size();
    return h;
}

// From just before Enter is written to the read of the screen's last byte.
double TimeEnterToPrompt(HandOff h)
{
    PtySession& s = *h.session;
    const auto t0 = Clock::now();
    s.Send("\r");
    if (!WaitForNew(s, kAnswerPrompt, h.mark)) Fail(s, "no question screen after Enter");
    Settle(s);
    return Ms(LastByteRead(s) - t0);
}

std::optional<Comparison> MeasureHandOff(const Settings& settings, std::vector<std::string>& notes)
{
    if (!LauncherBuilt()) return std::nullopt;
    std::string bytes;
    std::string text;
    {
        HandOff h = LauncherReady();
        PtySession& s = *h.session;
        s.Send("\r");
        ExpectNew(s, kAnswerPrompt, h.mark);
        Settle(s);
        // Only what was written after Enter belongs to the hand-off. The launcher's own screen and
        // the echo of "10" lie before the mark and are cut off.
        bytes = s.RawOutput().substr(h.mark);
        text = s.ScreenText();
    }
    if (bytes.find('\0') != std::string::npos)
        throw std::runtime_error("the hand-off wrote a NUL byte: it cannot be replayed");
    {
        HandOff h = StandInReady(bytes);
        PtySession& s = *h.session;
        s.Send("\r");
        ExpectNew(s, kAnswerPrompt, h.mark);
        Settle(s);
        // The comparison starts after the first line break, so a difference in the first row is
        // ignored. If a text had no line break, npos + 1 would wrap to 0 and the whole text would
        // be compared.
        if (s.ScreenText().substr(s.ScreenText().find('\n') + 1) != text.substr(text.find('\n') + 1))
            notes.push_back("The replay of the hand-off draws a screen that differs from kvz10's below its first row.");
    }
    Comparison c;
    c.subject.name = "kvizor, then kvz10 (KVIZOR_SPEAKER=off)";
    c.baseline.name = "/bin/sh -c starting the C program with the same " + std::to_string(bytes.size()) + " bytes";
    // The sessions are made ready first, so that only the hand-off is timed.
    TimeInTurn(settings.startRepetitions, {{&c.subject, [] { return TimeEnterToPrompt(LauncherReady()); }},
                                           {&c.baseline, [&] { return TimeEnterToPrompt(StandInReady(bytes)); }}});
    return c;
}

// ------------------------------------------------------------------ 3, 4, 5: whole runs

// The launcher's title screen, from exec to its prompt.
std::optional<ScreenCost> LauncherTitle()
{
    if (!LauncherBuilt()) return std::nullopt;
    PtySession s(Launcher());
    ExpectNew(s, kLauncherPrompt, 0);
    Settle(s);
    return ScreenCost{s.RawOutput().size(), ReferenceOf(s), KindsOf(s.RawOutput())};
}

// One whole run of a test program, its answers typed one key at a time.
ProgramRun DriveProgram(int number, const std::string& answers, bool recordTones)
{
    ProgramRun run;
    run.program = "kvz" + std::to_string(number);
    run.answers = answers;
    // The answers and the thread's hash go into the name so that jobs running at the same time do
    // not write to one file. Runs that follow each other in one job reuse the name, after the
    // earlier recording has been removed.
    const auto wav = ScratchDir() / (run.program + "-" + answers + "-" +
                                     std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".wav");
    run.speaker = recordTones ? "wav:" : "off";
    PtySession s(TestProgram(number, recordTones ? "wav:" + wav.string() : "off"));
    std::size_t mark = 0;
    for (std::size_t q = 0; q < 5; ++q) {
        ExpectNew(s, kAnswerPrompt, mark);
        Settle(s);
        run.screens.push_back(
            {s.RawOutput().size() - mark, ReferenceOf(s), KindsOf(std::string_view(s.RawOutput()).substr(mark))});
        Type(s, answers.substr(q, 1));
        // Taken after the digit has been echoed and before Enter, so that a go-on prompt left from
        // the previous question is not mistaken for the new one.
        const std::size_t before = s.RawOutput().size();
        s.Send("\r");
        ExpectNew(s, q < 4 ? kNextPrompt : kExitPrompt, before, 30s);  // the last one after the tune
        Settle(s);
        Type(s, "1");
        // The page is read before Enter is sent, while the answered question is still displayed.
        run.pages.push_back(ReferenceOf(s));
        // The mark is set before the Enter that brings up the next question, so everything that
        // Enter causes is counted in the next screen's bytes. The first screen counts from byte 0.
        mark = s.RawOutput().size();
        if (q == 4) {
            // Memory has to be sampled here, while the program still waits at its exit prompt: the
            // Enter below ends it, and its /proc entry goes with it. A failed sample leaves the
            // figure as it was.
            if (const auto sample = SampleProcess(s.Pid())) run.peakResidentKiB = sample->peakResidentKiB;
        }
        s.Send("\r");
    }
    // The recording is read only after the program has ended with status 0, when it can no longer
    // be writing to the file.
    const auto status = s.WaitForExit(10s);
    if (!status || *status != harness::ExitStatus::Exited(0)) Fail(s, run.program + " did not end with status 0");
    // The screen left after the exit becomes a sixth page, behind the five question pages.
    run.pages.push_back(ReferenceOf(s));
    run.totalBytes = s.RawOutput().size();
    run.totalKinds = KindsOf(s.RawOutput());
    if (recordTones) {
        std::string error;
        const auto recording = ReadWav(wav, error);
        if (!recording) throw std::runtime_error(error);
        run.tones = TonesOf(recording->samples, recording->sampleRate);
        std::filesystem::remove(wav);
    }
    return run;
}

std::string Answers(int number, bool right)
{
    static const testrun::TestBank* const kBanks[] = {&banks::kTest1, &banks::kTest2, &banks::kTest3, &banks::kTest4,
                                                      &banks::kTest5, &banks::kTest6, &banks::kTest7, &banks::kTest8,
                                                      &banks::kTest9, &banks::kTest10};
    std::string answers;
    // A wrong answer is the next digit, with 5 going round to 1: key 3 gives 4, key 5 gives 5 % 5
    // + 1 = 1. For keys 1 to 5 it therefore stays in range and never equals the key.
    for (const auto& q : kBanks[number - 1]->questions)
        answers += static_cast<char>('0' + (right ? q.key : q.key % 5 + 1));
    return answers;
}

struct IdleProbe {
    std::string name;
    std::shared_ptr<PtySession> session;
    pid_t pid = 0;       // the process looked at: the session's own, or one it started
    bool looks = false;  // it wakes by design
    ProcessSample before;
    Clock::time_point since;
    std::size_t bytesBefore = 0;
};

IdleProbe StartIdle(std::string name, const SessionOptions& options, std::string_view prompt)
{
    IdleProbe p;
    p.name = std::move(name);
    p.session = std::make_shared<PtySession>(options);
    p.pid = p.session->Pid();
    ExpectNew(*p.session, prompt, 0);
    Settle(*p.session, 100ms);
    const auto sample = SampleProcess(p.pid);
    if (!sample) Fail(*p.session, "cannot read /proc of " + p.name);
    p.before = *sample;
    p.bytesBefore = p.session->RawOutput().size();
    p.since = Clock::now();
    return p;
}

// The launcher while the kvz10 it started waits at its answer prompt, and the watcher
// that looks at the test's processes for a stop meanwhile.
std::vector<IdleProbe> StartIdleBesideATest()
{
    IdleProbe launcher = StartIdle("kvizor while the kvz10 it started waits", Launcher(), kLauncherPrompt);
    PtySession& s = *launcher.session;
    s.Send("10\r");
    ExpectNew(s, kAnswerPrompt, launcher.bytesBefore);
    Settle(s, 100ms);
    IdleProbe watcher = launcher;
    watcher.name = "its job's watcher";
    watcher.looks = true;
    watcher.pid = 0;
    for (const harness::ProcessStat& p : harness::Processes())
        if (p.parent == launcher.pid && harness::Named(p.pid, "kvizor-watch")) watcher.pid = p.pid;
    std::vector<IdleProbe> probes;
    for (IdleProbe* p : {&launcher, &watcher}) {
        const auto sample = p->pid > 0 ? SampleProcess(p->pid) : std::nullopt;
        if (!sample) Fail(s, "cannot read /proc of " + p->name);
        p->before = *sample;
        p->bytesBefore = s.RawOutput().size();
        p->since = Clock::now();
        probes.push_back(*p);
    }
    return probes;
}

IdleFigures EndIdle(IdleProbe& p)
{
    const auto sample = SampleProcess(p.pid);
    const auto until = Clock::now();
    if (!sample) Fail(*p.session, "cannot read /proc of " + p.name);
    p.session->ReadPending();
    IdleFigures f;
    f.name = p.name;
    f.seconds = std::chrono::duration<double>(until - p.since).count();
    f.cpuTicks = sample->cpuTicks - p.before.cpuTicks;
    f.wakeUps = sample->voluntarySwitches - p.before.voluntarySwitches + sample->involuntarySwitches -
                p.before.involuntarySwitches;
    f.runNs = sample->runNs - p.before.runNs;
    f.looks = p.looks;
    f.bytesWritten = p.session->RawOutput().size() - p.bytesBefore;
    f.peakResidentKiB = sample->peakResidentKiB;
    f.threads = sample->threads;
    return f;
}

// Answers kvz10's five questions right from `mark` on, each go-on prompt with "1", and
// stops at its exit prompt, with the tune played; returns where its output then ends.
std::size_t AnswerKvz10ToItsExitPrompt(PtySession& s, std::size_t mark)
{
    const std::string answers = Answers(10, true);
    for (std::size_t q = 0; q < 5; ++q) {
        ExpectNew(s, kAnswerPrompt, mark);
        Settle(s);
        Type(s, answers.substr(q, 1));
        const std::size_t before = s.RawOutput().size();
        s.Send("\r");
        ExpectNew(s, q < 4 ? kNextPrompt : kExitPrompt, before, 30s);
        Settle(s);
        mark = s.RawOutput().size();
        // After the last question nothing is sent, which leaves the program alive at its exit
        // prompt for the caller to sample. The caller then sends the final 1 and Enter.
        if (q < 4) s.Send("1\r");
    }
    return mark;
}

// The launcher's peak memory, read at its prompt after it has run kvz10 once, before it ends.
std::optional<long long> LauncherPeakAfterATest()
{
    PtySession s(Launcher());
    ExpectNew(s, kLauncherPrompt, 0);
    Settle(s);
    Type(s, "10");
    std::size_t mark = s.RawOutput().size();
    s.Send("\r");
    mark = AnswerKvz10ToItsExitPrompt(s, mark);
    s.Send("1\r");
    // Back in the launcher: whatever it shows next, it waits for a key.
    s.WaitFor([mark](const PtySession& x) { return x.RawOutput().size() > mark; }, 10s);
    Settle(s, 300ms);
    const auto sample = SampleProcess(s.Pid());
    if (!sample) return std::nullopt;
    return sample->peakResidentKiB;
}

// kvz10's peak memory at its last prompt after the rising tune, played live: with
// PulseAudio's protocol, with ALSA's default (which ALSA's PulseAudio plugin, where it is
// installed, makes that server while one runs) and with the default choice, each with the
// benchmark's own server and with none.
std::vector<std::pair<std::string, long long>> LiveSpeakerPeaks(std::vector<std::string>& notes)
{
    std::vector<std::pair<std::string, long long>> peaks;
    // Checked before the server object is made, since it needs these tools. Without them the list
    // comes back empty and a note says why.
    if (const auto missing = audio_test::MissingPulseTools(); !missing.empty()) {
        notes.push_back("the live speakers' memory was not measured: not installed: " + missing);
        return peaks;
    }
    audio_test::PulseServer server;
    // A socket path with no server behind it. Naming it explicitly keeps the client from finding
    // the user's own sound server in the cases that are meant to have none.
    const std::string nowhere = "unix:" + (server.Dir() / "no-server").string();
    struct Case {
        const char* speaker;  // null: unset
        bool server;
    };
    for (const Case& c : {Case{"pulse", true}, Case{"pulse", false}, Case{"alsa", true}, Case{"alsa", false},
                          Case{nullptr, true}, Case{nullptr, false}}) {
        SessionOptions o = TestProgram(10);
        // Replaces the whole list, including the "off" that TestProgram put there, so the speaker
        // is set again below or left unset.
        o.env = {{"PULSE_SERVER", c.server ? server.Address() : nowhere}};
        if (c.speaker) o.env.emplace_back("KVIZOR_SPEAKER", c.speaker);
        else o.unset_env.push_back("KVIZOR_SPEAKER");
        PtySession s(o);
        AnswerKvz10ToItsExitPrompt(s, 0);
        if (const auto sample = SampleProcess(s.Pid()))
            peaks.emplace_back(
                (c.speaker ? std::string("KVIZOR_SPEAKER=") + c.speaker : std::string("KVIZOR_SPEAKER unset")) +
                    (c.server ? ", a PulseAudio server running" : ", no sound server"),
                sample->peakResidentKiB);
        s.Send("1\r");
        const auto status = s.WaitForExit(10s);
        if (!status || *status != harness::ExitStatus::Exited(0)) Fail(s, "kvz10 did not end with status 0");
    }
    return peaks;
}

struct Note {
    std::uint16_t frequency;
    double ms;
};
// The expected notes in order, in Hz and ms. Their sums are the nominal lengths used in RunAll: 5
// x 1000 = 5000 ms and 6 x 800 = 4800 ms.
const std::vector<Note> kRisingTune = {{1000, 1000}, {1500, 1000}, {2000, 1000}, {2500, 1000}, {2000, 1000}};
const std::vector<Note> kTwoToneTune = {{2000, 800}, {1500, 800}, {2000, 800}, {1500, 800}, {2000, 800}, {1500, 800}};

TuneFigures::Run JudgeTune(const std::vector<ToneSegment>& tones, const std::vector<Note>& notes)
{
    TuneFigures::Run r;
    r.tonesFound = static_cast<int>(tones.size());
    // Without the same number of tones they cannot be paired with the notes, so the run goes back
    // with only the count and `measured` not set. This also guards front() and back() below, as
    // the note lists are not empty.
    if (tones.size() != notes.size()) return r;
    r.lengthMs = tones.back().endMs - tones.front().startMs;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const double error = tones[i].LengthMs() - notes[i].ms;
        // Compared by size but stored with its sign: errors of +2 and -3 ms leave -3, which shows
        // that the tone was too short.
        if (std::abs(error) > std::abs(r.worstToneErrorMs)) r.worstToneErrorMs = error;
        // The timer divides its clock by a whole number, so the pitch it can produce differs
        // slightly from the one asked for. The inner division rounds down as the speaker code
        // needs, and the measured pitch is held against that reachable value.
        const double hz = static_cast<double>(platform::kTimerClock) / (platform::kTimerClock / notes[i].frequency);
        r.worstPitchErrorHz = std::max(r.worstPitchErrorHz, std::abs(tones[i].frequencyHz - hz));
    }
    r.measured = true;
    return r;
}

// The analysis itself, on a recording made with the speaker's own wave where every
// boundary is known: how far off it can be.
double AnalyserErrorMs()
{
    platform::SquareWave wave;
    constexpr int kRate = platform::SquareWave::kSampleRate;
    std::vector<std::int16_t> samples;
    std::vector<double> boundaries;  // in samples
    // Appends `count` samples at the given divisor and notes where they begin. The same wave
    // object is used throughout, so its state carries over from one tone to the next, as in
    // continuous play.
    const auto add = [&](std::uint32_t divisor, std::size_t count) {
        boundaries.push_back(static_cast<double>(samples.size()));
        wave.SetDivisor(divisor);
        const std::size_t at = samples.size();
        samples.resize(at + count);
        wave.Render(std::span(samples).subspan(at));
    };
    add(0, 4801);
    // Lengths a few samples off round figures, so that boundaries fall anywhere in a cycle.
    const std::size_t lengths[] = {48007, 47993, 48011, 47989, 48003};
    const std::uint16_t pitches[] = {1000, 1500, 2000, 2500, 2000};
    for (int i = 0; i < 5; ++i) add(platform::kTimerClock / pitches[i], lengths[i]);
    add(0, 4800);
    const auto tones = TonesOf(samples, kRate);
    // A negative result means that the analysis did not find exactly five tones, so there is no
    // error to give.
    if (tones.size() != 5) return -1;
    double worst = 0;
    for (int i = 0; i < 5; ++i) {
        // boundaries[0] is the start of the leading silence, so tone i runs from entry i + 1 to
        // entry i + 2. The first tone starts at sample 4801 and ends at 4801 + 48007 = 52808.
        worst = std::max(worst, std::abs(tones[i].startMs - boundaries[i + 1] * 1000.0 / kRate));
        worst = std::max(worst, std::abs(tones[i].endMs - boundaries[i + 2] * 1000.0 / kRate));
    }
    return worst;
}

// ------------------------------------------------------------------ the run

Report RunAll(const Settings& settings)
{
    Report report;
    report.quick = settings.quick;
    report.startRepetitions = settings.startRepetitions;
    report.tuneRuns = settings.tuneRuns;

    std::cerr << "start-up of kvz10 (" << settings.startRepetitions << " runs each)...\n";
    report.start = MeasureStart(settings, report.notes);

    std::cerr << "hand-off from the launcher...\n";
    report.handOff = MeasureHandOff(settings, report.notes);
    report.launcherBuilt = LauncherBuilt();

    std::cerr << "whole runs, tunes and " << settings.idleSeconds << " s at a prompt...\n";
    // The programs waiting at a prompt sleep while the whole runs go on beside them.
    std::vector<IdleProbe> idle;
    idle.push_back(StartIdle("kvz10 at the answer prompt (KVIZOR_SPEAKER=off)", TestProgram(10), kAnswerPrompt));
    SessionOptions kvz10Default = TestProgram(10);
    kvz10Default.env.clear();
    kvz10Default.unset_env.push_back("KVIZOR_SPEAKER");
    idle.push_back(StartIdle("kvz10 at the answer prompt (KVIZOR_SPEAKER unset)", kvz10Default, kAnswerPrompt));
    idle.push_back(StartIdle("kvz10 at the answer prompt (KVIZOR_SPEAKER=wav:)",
                             TestProgram(10, "wav:" + (ScratchDir() / "idle.wav").string()), kAnswerPrompt));
    if (report.launcherBuilt) {
        idle.push_back(StartIdle("kvizor at its test prompt", Launcher(), kLauncherPrompt));
        for (IdleProbe& p : StartIdleBesideATest()) idle.push_back(std::move(p));
    }
    idle.push_back(StartIdle("baseline C program waiting in read()",
                             Baseline({"write-wait"}, std::string(kAnswerPrompt)), kAnswerPrompt));
    // The idle window closes on time in a thread of its own, whatever else still runs;
    // the probes' sessions are touched by nothing else meanwhile.
    const auto idleEnd = std::chrono::seconds(settings.idleSeconds);
    auto idleFigures = std::async(std::launch::async, [&idle, idleEnd] {
        std::vector<IdleFigures> figures;
        for (auto& p : idle) {
            std::this_thread::sleep_until(p.since + idleEnd);
            figures.push_back(EndIdle(p));
        }
        return figures;
    });

    std::vector<std::future<std::vector<ProgramRun>>> jobs;
    const int tuneRuns = settings.tuneRuns;
    jobs.push_back(std::async(std::launch::async, [tuneRuns] {
        std::vector<ProgramRun> runs;
        for (int i = 0; i < tuneRuns; ++i) runs.push_back(DriveProgram(10, Answers(10, true), true));
        return runs;
    }));
    jobs.push_back(std::async(std::launch::async, [tuneRuns] {
        std::vector<ProgramRun> runs;
        for (int i = 0; i < tuneRuns; ++i) runs.push_back(DriveProgram(10, Answers(10, false), true));
        return runs;
    }));
    std::vector<std::future<std::optional<InProcessTune>>> inProcess;
    for (int i = 0; i < tuneRuns; ++i) {
        inProcess.push_back(std::async(std::launch::async, [] { return PlayKvz10InProcess(true); }));
        inProcess.push_back(std::async(std::launch::async, [] { return PlayKvz10InProcess(false); }));
    }
    for (int n = 1; n <= 9; ++n)
        jobs.push_back(std::async(std::launch::async,
                                  [n] { return std::vector<ProgramRun>{DriveProgram(n, Answers(n, true), false)}; }));
    auto launcherTitle = std::async(std::launch::async, LauncherTitle);
    std::future<std::optional<long long>> launcherPeak;
    if (report.launcherBuilt) launcherPeak = std::async(std::launch::async, LauncherPeakAfterATest);
    std::vector<std::string> liveNotes;
    auto livePeaks = std::async(std::launch::async, [&liveNotes] { return LiveSpeakerPeaks(liveNotes); });

    std::vector<std::vector<ProgramRun>> results;
    for (auto& job : jobs) results.push_back(job.get());
    if (launcherPeak.valid()) report.launcherPeakKiB = launcherPeak.get();
    report.livePeaks = livePeaks.get();
    report.notes.insert(report.notes.end(), liveNotes.begin(), liveNotes.end());
    report.launcherTitle = launcherTitle.get();

    report.idle = idleFigures.get();

    TuneFigures rising{"rising tune (5 right answers)", "kvz10 under the pty, its WAV recording", 5000, {}};
    for (const auto& run : results[0]) rising.runs.push_back(JudgeTune(run.tones, kRisingTune));
    if (settings.verbose)
        for (std::size_t i = 0; i < results.size() && i < 2; ++i)
            for (const auto& run : results[i]) PrintTones("recording of kvz10 " + run.answers, run.tones);
    TuneFigures twoTone{"two-tone tune (0 right answers)", "kvz10 under the pty, its WAV recording", 4800, {}};
    for (const auto& run : results[1]) twoTone.runs.push_back(JudgeTune(run.tones, kTwoToneTune));
    TuneFigures risingTimeline{rising.name, "test run in-process, Speaker::Timeline()", 5000, {}};
    TuneFigures twoToneTimeline{twoTone.name, "test run in-process, Speaker::Timeline()", 4800, {}};
    for (std::size_t i = 0; i < inProcess.size(); ++i) {
        const auto tune = inProcess[i].get();
        if (!tune) continue;
        if (settings.verbose)
            PrintTones(std::string("timeline, ") + (i % 2 == 0 ? "right" : "wrong") + " answers", tune->tones);
        report.speakerTimeline = true;
        report.latestCallsMs.push_back(tune->latestCallMs);
        if (i % 2 == 0) risingTimeline.runs.push_back(JudgeTune(tune->tones, kRisingTune));
        else twoToneTimeline.runs.push_back(JudgeTune(tune->tones, kTwoToneTune));
    }
    if (report.speakerTimeline) report.tunes = {risingTimeline, twoToneTimeline, rising, twoTone};
    else report.tunes = {rising, twoTone};
    report.kvz10Run = results[0].front();
    report.kvz10WrongRun = results[1].front();
    for (std::size_t i = 2; i < results.size(); ++i) report.otherRuns.push_back(results[i].front());
    report.analyserErrorMs = AnalyserErrorMs();
    return report;
}

int Main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument and moves `i` past it, so that the loop does not read a
        // value as an option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        // Options take effect in the order given: "--quick --repetitions 9" makes 9 repetitions,
        // while "--repetitions 9 --quick" makes 5.
        if (arg == "--quick") {
            settings.quick = true;
            settings.startRepetitions = 5;
            settings.tuneRuns = 1;
        } else if (arg == "--repetitions") {
            settings.startRepetitions = std::stoi(value());
        } else if (arg == "--tune-runs") {
            settings.tuneRuns = std::stoi(value());
        } else if (arg == "--idle-seconds") {
            settings.idleSeconds = std::stoi(value());
        } else if (arg == "--verbose") {
            settings.verbose = true;
        } else if (arg == "--source") {
            settings.source = value();
        } else if (arg == "--markdown") {
            settings.markdownPath = value();
        } else {
            std::cerr
                << "usage: kvizor_bench [--quick] [--repetitions N] [--tune-runs N] [--idle-seconds S] [--markdown FILE] [--source TEXT] [--verbose]\n";
            return 2;
        }
    }
    // Zero and negative counts become 1, because RunAll takes the first run of each job.
    settings.startRepetitions = std::max(1, settings.startRepetitions);
    settings.tuneRuns = std::max(1, settings.tuneRuns);

    const Report report = RunAll(settings);
    std::string machine = DescribeMachine();
    if (!settings.source.empty()) machine += "- source: " + settings.source + "\n";
    const std::string markdown = Markdown(report, machine);
    std::cout << markdown;
    if (!settings.markdownPath.empty()) {
        std::ofstream out(settings.markdownPath);
        out << markdown;
    }
    // Done after RunAll has returned, when its jobs are finished and the recordings are no longer
    // needed.
    std::filesystem::remove_all(ScratchDir());
    return 0;
}

}  // namespace
}  // namespace kvizor::bench

int main(int argc, char** argv)
{
    // A measurement that failed, or an option value that is missing or not a number, ends here
    // with status 1. An unknown option gives 2 and a complete run 0.
    try {
        return kvizor::bench::Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "kvizor_bench: " << e.what() << "\n";
        return 1;
    }
}
