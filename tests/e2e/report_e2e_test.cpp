// The reports for kvizor-web, read from the raw bytes that kvz10 and the launcher write
// to their terminal: in order, with their fields, each before the screen text it must
// precede; none at all without a well-formed KVIZOR_REPORT; the screens the same
// either way.
#include "harness/processes.hpp"
#include "harness/pty_session.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace kvizor {
namespace {

using harness::ExitStatus;
using harness::PtySession;
using harness::SessionOptions;

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kPrompt = "Введите номер правильного ответа: N=";
constexpr std::string_view kGoOn = "Для перехода к следующему вопросу введите число 1.";
constexpr std::string_view kLeave = "Для выхода из программы введите число 1.";
constexpr std::string_view kTitle = "Тест по информатике.";
constexpr std::string_view kRight = "Вы совершенно правы!";
constexpr std::string_view kWrong = "Вы ошиблись!";
constexpr std::string_view kScoreLine = "За каждый правильный вопрос Вы получаете 1 балл.";
constexpr std::string_view kMenuPrompt = "Для вызова теста введите его номер N=";
constexpr std::string_view kMenuExit = "Для выхода из программы нажмите Enter.";
constexpr std::string_view kCtrlBreak = "\x1c";

// How long a step may take: the prompt to leave comes after the tune, whose pauses are
// real time even with the speaker off (up to 5 s).
harness::Timeout StepTimeout(std::string_view then)
{
    return then == kLeave ? harness::kDefaultTimeout + std::chrono::seconds(10) : harness::kDefaultTimeout;
}

SessionOptions Program(const std::string& name, const char* report)
{
    SessionOptions options;
    options.argv = {harness::BuiltProgram(name).string()};
    options.env = {{"KVIZOR_SPEAKER", "off"}};
    options.unset_env = {"KVIZOR_DISPLAY", "COMSPEC"};
    if (report != nullptr) options.env.emplace_back("KVIZOR_REPORT", report);
    else options.unset_env.emplace_back("KVIZOR_REPORT");
    return options;
}

struct Report {
    std::string text;       // "kind;secret;fields", as between ESC ] 5379 ; and BEL
    std::size_t begin = 0;  // where its ESC stands in the raw output
    std::size_t end = 0;    // just past its BEL
};

// Every sequence of the family but the speaker's, in the order written.
std::vector<Report> Reports(const std::string& raw)
{
    constexpr std::string_view kIntroducer = "\x1b]5379;";
    std::vector<Report> reports;
    for (auto begin = raw.find(kIntroducer); begin != std::string::npos; begin = raw.find(kIntroducer, begin + 1)) {
        const auto bel = raw.find('\x07', begin);
        if (bel == std::string::npos) break;
        const std::string text = raw.substr(begin + kIntroducer.size(), bel - begin - kIntroducer.size());
        if (!text.starts_with("tone;")) reports.push_back({text, begin, bel + 1});
    }
    return reports;
}

std::string Secret() { return std::string(kSecret); }

// A report expected, and the screen text that it must precede: the text is not on the
// terminal between the report before and this one, and follows before the next. A
// report that stands right before another has no text of its own.
struct Expected {
    std::string text;
    std::string_view before;
};

void ExpectReports(const PtySession& s, const std::vector<Expected>& expected)
{
    const std::string& raw = s.RawOutput();
    const auto reports = Reports(raw);
    std::vector<std::string> got;
    for (const auto& report : reports) got.push_back(report.text);
    std::vector<std::string> wanted;
    for (const auto& e : expected) wanted.push_back(e.text);
    ASSERT_EQ(got, wanted) << s.Dump();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const std::size_t from = i == 0 ? 0 : reports[i - 1].end;
        const std::size_t to = i + 1 < reports.size() ? reports[i + 1].begin : raw.size();
        const std::string_view text = expected[i].before;
        if (text.empty()) continue;
        const std::string_view earlier = std::string_view(raw).substr(from, reports[i].begin - from);
        const std::string_view later = std::string_view(raw).substr(reports[i].end, to - reports[i].end);
        EXPECT_EQ(earlier.find(text), std::string_view::npos) << "\"" << text << "\" shown before " << got[i];
        EXPECT_NE(later.find(text), std::string_view::npos) << "\"" << text << "\" not shown after " << got[i];
    }
}

std::string R(std::string_view kind, std::string_view fields = "")
{
    std::string text = std::string(kind) + ";" + Secret();
    if (!fields.empty() || kind == "stopped") {
        text += ';';
        text += fields;
    }
    return text;
}

// The launcher waits at its test prompt, the cursor after it.
bool AtMenuPrompt(const PtySession& s)
{
    const harness::Position at = s.Cursor();
    return at.col == 37 && s.RowText(at.row) == kMenuPrompt;
}

// Keys typed and the screen text awaited after each.
struct Step {
    std::string keys;
    std::string_view then;
};

TEST(Reports, AFullRunIsReportedQuestionByQuestionAndTheResultBeforeTheScoreLine)
{
    // Right, wrong, right, wrong, right: a score of 3.
    const std::vector<Step> steps = {
        {"", kPrompt},  {"2\r", kGoOn},        {"1\r", "Вопрос №2."}, {"7\r", kGoOn},        {"1\r", "Вопрос №3."},
        {"5\r", kGoOn}, {"1\r", "Вопрос №4."}, {"-3\r", kGoOn},       {"1\r", "Вопрос №5."}, {"4\r", kLeave},
    };
    PtySession reported(Program("kvz10", kSecret.data()));
    PtySession plain(Program("kvz10", nullptr));
    for (const auto& step : steps) {
        reported.Send(step.keys);
        plain.Send(step.keys);
        ASSERT_TRUE(reported.WaitForText(step.then, StepTimeout(step.then))) << reported.Dump();
        ASSERT_TRUE(plain.WaitForText(step.then, StepTimeout(step.then))) << plain.Dump();
        // Nothing on the screen tells the reports apart.
        EXPECT_EQ(reported.ScreenText(), plain.ScreenText());
        EXPECT_EQ(reported.Cursor(), plain.Cursor());
    }
    reported.Send("1\r");
    ASSERT_EQ(reported.WaitForExit(std::chrono::seconds(10)), ExitStatus::Exited(0)) << reported.Dump();
    ExpectReports(reported, {
                                {R("test", "10"), kTitle},
                                {R("question", "1"), "Вопрос №1."},
                                {R("answer", "1;2;1"), kRight},
                                {R("question", "2"), "Вопрос №2."},
                                {R("answer", "2;7;0"), kWrong},
                                {R("question", "3"), "Вопрос №3."},
                                {R("answer", "3;5;1"), kRight},
                                {R("question", "4"), "Вопрос №4."},
                                {R("answer", "4;-3;0"), kWrong},
                                {R("question", "5"), "Вопрос №5."},
                                {R("answer", "5;4;1"), kRight},
                                {R("result", "10;2,7,5,-3,4;3;УДОВЛЕТВОРИТЕЛЬНО"), kScoreLine},
                            });
    EXPECT_TRUE(plain.OscSequences().size() > 0);  // the palette's: the scan above sees OSC at all
    EXPECT_TRUE(Reports(plain.RawOutput()).empty());
}

struct StopCase {
    const char* name;
    std::vector<Step> steps;
    std::string stopKeys;
    int status;
    std::vector<Expected> reports;
};

TEST(Reports, AnEarlyStopIsReportedWithTheAnswersSoFarBeforeItsText)
{
    constexpr std::string_view kCaret = "^C";
    constexpr std::string_view kError = "Runtime error 106";
    const std::vector<StopCase> cases = {
        {"Ctrl-Break at the first question",
         {{"", kPrompt}},
         std::string(kCtrlBreak),
         255,
         {{R("test", "10"), kTitle}, {R("question", "1"), "Вопрос №1."}, {R("stopped", "10;break;"), kCaret}}},
        {"Ctrl-Break at the prompt to go on after two answers",
         {{"", kPrompt}, {"2\r", kGoOn}, {"1\r", "Вопрос №2."}, {"1\r", kGoOn}},
         std::string(kCtrlBreak),
         255,
         {{R("test", "10"), kTitle},
          {R("question", "1"), "Вопрос №1."},
          {R("answer", "1;2;1"), kRight},
          {R("question", "2"), "Вопрос №2."},
          {R("answer", "2;1;0"), kWrong},
          {R("stopped", "10;break;2,1"), kCaret}}},
        {"a malformed first answer",
         {{"", kPrompt}},
         "abc\r",
         106,
         {{R("test", "10"), kTitle}, {R("question", "1"), "Вопрос №1."}, {R("stopped", "10;error106;"), kError}}},
        {"a malformed number at the prompt to go on",
         {{"", kPrompt}, {"$7FFFFFFF\r", kGoOn}},
         "1.5\r",
         106,
         {{R("test", "10"), kTitle},
          {R("question", "1"), "Вопрос №1."},
          {R("answer", "1;2147483647;0"), kWrong},
          {R("stopped", "10;error106;2147483647"), kError}}},
        {"Ctrl-Break at the last prompt, after the result",
         {{"", kPrompt}, {"2 1\r3 1\r5 1\r1 1\r", "Вопрос №5."}, {"4\r", kLeave}},
         std::string(kCtrlBreak),
         255,
         {{R("test", "10"), kTitle},
          {R("question", "1"), "Вопрос №1."},
          {R("answer", "1;2;1"), kRight},
          {R("question", "2"), "Вопрос №2."},
          {R("answer", "2;3;1"), kRight},
          {R("question", "3"), "Вопрос №3."},
          {R("answer", "3;5;1"), kRight},
          {R("question", "4"), "Вопрос №4."},
          {R("answer", "4;1;1"), kRight},
          {R("question", "5"), "Вопрос №5."},
          {R("answer", "5;4;1"), kRight},
          {R("result", "10;2,3,5,1,4;5;ОТЛИЧНО"), kScoreLine}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession s(Program("kvz10", kSecret.data()));
        for (const auto& step : c.steps) {
            s.Send(step.keys);
            ASSERT_TRUE(s.WaitForText(step.then, StepTimeout(step.then))) << s.Dump();
        }
        s.Send(c.stopKeys);
        ASSERT_EQ(s.WaitForExit(std::chrono::seconds(10)), ExitStatus::Exited(c.status)) << s.Dump();
        ExpectReports(s, c.reports);
    }
}

TEST(Reports, WithoutAWellFormedSecretNothingIsReported)
{
    const std::vector<const char*> values = {
        nullptr,
        "",
        "0123456789ABCDEF0123456789ABCDEF",   // capitals
        "0123456789abcdef0123456789abcde",    // 31 digits
        "0123456789abcdef0123456789abcdef0",  // 33
        "0123456789abcdef0123456789abcdeg",
        " 0123456789abcdef0123456789abcdef",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        {
            // Up to the score line, where the result would have been told.
            PtySession s(Program("kvz10", value));
            s.Send("2 1\r3 1\r5 1\r1 1\r4\r");
            ASSERT_TRUE(s.WaitForText(kScoreLine)) << s.Dump();
            EXPECT_EQ(s.RawOutput().find("\x1b]5379;"), std::string::npos) << s.Dump();
        }
        PtySession s(Program("kvz10", value));
        s.Send("2\rx\r");
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(106)) << s.Dump();
        EXPECT_EQ(s.RawOutput().find("\x1b]5379;"), std::string::npos) << s.Dump();
    }
}

// The launcher is at its prompt after its start and after each program, whether or not
// the program reported its end.
TEST(Reports, TheLauncherReportsEachTimeItIsBackAtItsPrompt)
{
    const auto reportsWritten = [](std::size_t count) {
        return [count](const PtySession& p) { return Reports(p.RawOutput()).size() == count; };
    };
    PtySession s(Program("kvizor", kSecret.data()));
    ASSERT_TRUE(s.WaitFor(AtMenuPrompt)) << s.Dump();
    s.Send("10\r");
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    s.Send(kCtrlBreak);
    ASSERT_TRUE(s.WaitFor(reportsWritten(7))) << s.Dump();
    ASSERT_TRUE(s.WaitFor(AtMenuPrompt)) << s.Dump();
    // A program that ends without a word: the launcher's report is the only sign.
    s.Send("10\r");
    // Killed once its first question is on the screen.
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) {
        const auto reports = Reports(p.RawOutput());
        return reports.size() == 9 && p.RawOutput().find(kPrompt, reports.back().end) != std::string::npos;
    })) << s.Dump();
    // The test program is the launcher's grandchild, through the command interpreter.
    pid_t program = -1;
    for (const harness::ProcessStat& p : harness::Processes())
        if (p.session == s.Pid() && p.pid != s.Pid() && harness::Named(p.pid, "kvz10")) program = p.pid;
    ASSERT_GT(program, 0) << "no kvz10 in the launcher's session";
    ASSERT_EQ(kill(program, SIGKILL), 0);
    ASSERT_TRUE(s.WaitFor(reportsWritten(10))) << s.Dump();
    ASSERT_TRUE(s.WaitFor(AtMenuPrompt)) << s.Dump();
    s.Send("0\r");
    ASSERT_TRUE(s.WaitForText(kMenuExit)) << s.Dump();
    s.Send("\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    // The display's mode is told when it changes: the menu screen's 40 columns first,
    // then the text mode the first test program left.
    ExpectReports(s, {
                         {R("mode", "40"), ""},
                         {R("menu"), kMenuPrompt},
                         {R("test", "10"), kTitle},
                         {R("question", "1"), "Вопрос №1."},
                         {R("stopped", "10;break;"), "^C"},
                         {R("mode", "80"), ""},
                         {R("menu"), kMenuPrompt},
                         {R("test", "10"), kTitle},
                         {R("question", "1"), "Вопрос №1."},
                         {R("menu"), kMenuPrompt},
                     });
}

TEST(Reports, TheLauncherWithoutASecretReportsNothing)
{
    PtySession s(Program("kvizor", "not a secret"));
    ASSERT_TRUE(s.WaitFor(AtMenuPrompt)) << s.Dump();
    s.Send("10\r");
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    s.Send(kCtrlBreak);
    ASSERT_TRUE(s.WaitForText("^C")) << s.Dump();
    ASSERT_TRUE(s.WaitFor(AtMenuPrompt)) << s.Dump();
    s.Send("0\r");
    ASSERT_TRUE(s.WaitForText(kMenuExit)) << s.Dump();
    s.Send("\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    EXPECT_EQ(s.RawOutput().find("\x1b]5379;"), std::string::npos) << s.Dump();
}

}  // namespace
}  // namespace kvizor
