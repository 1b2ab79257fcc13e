// The filter between a session's terminal and its page: the programs' reports taken out
// and read, every other byte passed on, whole or torn anywhere.
#include "web/report_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace kvizor::web {
namespace {

using namespace std::string_literals;

// The two secrets have the same length and form, so a report with the other one can be refused
// only for its content.
const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";
// What the programs' sequences begin with: ESC, a bracket, the number and a semicolon, seven
// bytes. The held counts further down are reckoned from it.
const std::string kOsc = "\x1b]5379;";
// CAN makes a terminal abandon the escape sequence it is in the middle of.
const std::string kCan = "\x18";

// Ended by BEL unless told otherwise; the other ending used is ST, which is ESC and a backslash.
std::string Sequence(const std::string& text, const std::string& end = "\x07") { return kOsc + text + end; }
// Puts the secret in right after the kind, where a report carries it: "test;10" becomes "test;",
// the secret and ";10", while "menu" becomes "menu;" and the secret with nothing after it.
std::string Ours(const std::string& kindAndFields)
{
    const auto at = kindAndFields.find(';');
    const std::string kind = kindAndFields.substr(0, at);
    return Sequence(kind + ";" + kSecret + (at == std::string::npos ? "" : kindAndFields.substr(at)));
}

// What one run of a stream gives: the bytes passed on, the reports and refusals in the order they
// came, and the final counts.
struct Filtered {
    std::string page;
    std::vector<TakenOut> taken;
    ReportFilter::Counts counts;
};

// The stream fed in the pieces given, then ended.
Filtered Filter(const std::vector<std::string_view>& pieces)
{
    ReportFilter filter(kSecret);
    Filtered out;
    for (const auto piece : pieces) {
        // Feed appends to both, so after the last piece they hold the whole run.
        filter.Feed(piece, out.page, out.taken);
        // Checked after every piece: however long a sequence grows, no more than the bound is held
        // back.
        EXPECT_LE(filter.Held(), kMaxSequence);
    }
    // Settles what is still held at the end: an escape that was not yet a report goes out to the
    // page, and a report begun but not ended is counted as cut short. The tally is read afterwards
    // so that it includes that one.
    filter.Finish(out.page, out.taken);
    out.counts = filter.Tally();
    return out;
}

// Whether the page holds a sequence of the family other than a tone.
bool ReportOnPage(const std::string& page)
{
    // Looks at every introducer on the page, not just the first, since a tone may stand before a
    // report that slipped through.
    for (auto at = page.find(kOsc); at != std::string::npos; at = page.find(kOsc, at + 1)) {
        const std::string rest = page.substr(at + kOsc.size());
        // A tone, ended by ';', BEL, ESC or the CAN that cut it short.
        if (!(rest.starts_with("tone;") || rest.starts_with("tone\x07") || rest.starts_with("tone\x1b") ||
              rest.starts_with("tone\x18")))
            return true;
    }
    return false;
}

// The same stream whole, byte by byte, and torn at every position into two, gives the
// same page and the same reports.
void ExpectTheSameTornAnywhere(const std::string& stream, const Filtered& whole)
{
    std::vector<std::string_view> bytes;
    // Views of one byte into the stream, which outlives them as the caller owns it. A letter in
    // Cyrillic is two bytes and so is torn as well.
    for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(std::string_view(stream).substr(i, 1));
    const Filtered one = Filter(bytes);
    EXPECT_EQ(one.page, whole.page) << "byte by byte";
    EXPECT_EQ(one.taken, whole.taken) << "byte by byte";
    // Both parts are non-empty: a stream of three bytes is cut after the first and after the
    // second. Each cut filters the whole stream again, so the work grows with the square of its
    // length, which is a reason to keep the cases short.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        const std::string_view s(stream);
        const Filtered torn = Filter({s.substr(0, cut), s.substr(cut)});
        EXPECT_EQ(torn.page, whole.page) << "torn at " << cut;
        EXPECT_EQ(torn.taken, whole.taken) << "torn at " << cut;
    }
}

// The stream as the programs write it, the page that must come of it, and what must be taken out,
// in order.
struct Case {
    const char* name;
    std::string stream;
    std::string page;
    std::vector<TakenOut> taken;
};

TEST(ReportFilter, TakesOutTheReportsAndPassesEveryOtherByte)
{
    // A tone carries no secret and is meant for the page, so it passes although it begins like a
    // report.
    const std::string tone = Sequence("tone;123456789;1193");
    // An answer may be any whole number, hence the -3; a score of 3 goes with Satisfactory.
    const std::string result = "result;10;2,7,5,-3,4;3;УДОВЛЕТВОРИТЕЛЬНО";
    // In these strings a hex escape swallows every hex digit after it, so BEL before a b is
    // written \a. The lowest int is written as a subtraction because 2147483648 does not fit an
    // int. For the two cases at the bound, introducer 7, "menu;" 5, secret 32 and semicolon 1
    // leave kMaxSequence - 45 bytes to fill; the ending BEL is not counted, and one x more makes
    // the sequence overlong.
    const std::vector<Case> cases = {
        {"text and other escapes",
         "Вопрос №1.\r\n\x1b[1;1H\x1b[0;38;5;14m\x1b]4;1;?\x07\x1b]0;t\x1b\\x",
         "Вопрос №1.\r\n\x1b[1;1H\x1b[0;38;5;14m\x1b]4;1;?\x07\x1b]0;t\x1b\\x",
         {}},
        {"the tone passes", "a" + tone + "b", "a" + tone + "b", {}},
        {"the tone ended by ST passes", Sequence("tone;1;2", "\x1b\\"), Sequence("tone;1;2", "\x1b\\"), {}},
        {"a tone of no fields passes", Sequence("tone"), Sequence("tone"), {}},
        {"each kind",
         "<" + Ours("test;10") + Ours("question;1") + Ours("answer;1;2;1") + Ours("answer;2;-2147483648;0") +
             Ours(result) + Ours("stopped;10;break;") + Ours("stopped;3;error106;1,2,3,4,5") + Ours("menu") + ">",
         "<>",
         {Report{TestStarted{10}}, Report{QuestionShown{1}}, Report{AnswerGiven{1, 2, true}},
          Report{AnswerGiven{2, -2147483647 - 1, false}},
          Report{TestFinished{10, {2, 7, 5, -3, 4}, 3, Grade::Satisfactory}},
          Report{TestStopped{10, StopReason::Break, {}}},
          Report{TestStopped{3, StopReason::MalformedNumber, {1, 2, 3, 4, 5}}}, Report{BackAtMenu{}}}},
        {"ended by ST", "x" + kOsc + "menu;" + kSecret + "\x1b\\y", "xy", {Report{BackAtMenu{}}}},
        {"the display's modes",
         Ours("mode;40") + "a" + Ours("mode;80") + Ours("mode;20") + Ours("mode;"),
         "a",
         {Report{ModeShown{40}}, Report{ModeShown{80}}, Rejected{Rejection::Malformed, ReportKind::Mode},
          Rejected{Rejection::Malformed, ReportKind::Mode}}},
        {"another session's secret, or none",
         Sequence("menu;" + kOther) + Sequence("test;;1") + Sequence("menu"),
         "",
         {Rejected{Rejection::WrongSecret, ReportKind::Menu}, Rejected{Rejection::WrongSecret, ReportKind::Test},
          Rejected{Rejection::Malformed, ReportKind::Menu}}},
        {"a secret that only begins as ours",
         Sequence("menu;" + kSecret.substr(0, 31)) + Sequence("menu;" + kSecret + "0"),
         "",
         {Rejected{Rejection::WrongSecret, ReportKind::Menu}, Rejected{Rejection::WrongSecret, ReportKind::Menu}}},
        {"a kind of the family unknown",
         Sequence("score;" + kSecret + ";5") + Sequence("") + Sequence("TEST;x") + Sequence("tonex;1") +
             Sequence("to;1") + Sequence("t"),
         "",
         {Rejected{Rejection::Malformed, {}}, Rejected{Rejection::Malformed, {}}, Rejected{Rejection::Malformed, {}},
          Rejected{Rejection::Malformed, {}}, Rejected{Rejection::Malformed, {}}, Rejected{Rejection::Malformed, {}}}},
        {"other sequences that begin alike",
         "\x1b]53790;x\x07\x1b]5379\x07\x1b]537;x\x07\x1b]5378;x\x07\x1b[5379;m\x1b\x1b]0;x\x07",
         "\x1b]53790;x\x07\x1b]5379\x07\x1b]537;x\x07\x1b]5378;x\x07\x1b[5379;m\x1b\x1b]0;x\x07",
         {}},
        {"cut short by an ESC: the ESC begins what follows",
         kOsc + "menu;" + kSecret + "\x1b[0m" + kOsc + "question;" + kSecret + "\x1b" + Ours("question;2"),
         // ESC ESC: on the page the second ESC cuts the first short, and the CAN it.
         "\x1b[0m\x1b" + kCan,
         {Rejected{Rejection::CutShort, ReportKind::Menu}, Rejected{Rejection::CutShort, ReportKind::Question},
          Report{QuestionShown{2}}}},
        {"cut short by the end of the stream",
         "a" + kOsc + "result;" + kSecret + ";10;1,2",
         "a",
         {Rejected{Rejection::CutShort, ReportKind::Result}}},
        {"an escape begun at the end of the stream goes out as it is", "a\x1b]537", "a\x1b]537", {}},
        {"overlong, dropped to its end",
         "a" + kOsc + "menu;" + kSecret + ";" + std::string(600, 'x') + "\ab",  // BEL, b
         "ab",
         {Rejected{Rejection::Overlong, ReportKind::Menu}}},
        {"overlong, dropped to an ST",
         "a" + kOsc + std::string(600, 'x') + "\x1b\\b",
         "ab",
         {Rejected{Rejection::Overlong, {}}}},
        {"overlong, dropped up to an ESC that begins what follows",
         kOsc + "menu;" + std::string(600, 'x') + "\x1b[0m" + Ours("menu"),
         "\x1b[0m",
         {Rejected{Rejection::Overlong, ReportKind::Menu}, Report{BackAtMenu{}}}},
        {"just within the bound",
         Ours("menu;" + std::string(kMaxSequence - kOsc.size() - 5 - kSecret.size() - 1, 'x')),
         "",
         {Rejected{Rejection::Malformed, ReportKind::Menu}}},
        {"just past the bound",
         Ours("menu;" + std::string(kMaxSequence - kOsc.size() - 5 - kSecret.size(), 'x')),
         "",
         {Rejected{Rejection::Overlong, ReportKind::Menu}}},
        // The ESC of a report cut short what came before it; on the page a CAN does, so
        // that what follows the report cannot finish it.
        {"an escape cut short by a report",
         "\x1b]53" + Ours("menu") + "79;result;" + kSecret + "\x07",
         "\x1b]53" + kCan + "79;result;" + kSecret + "\x07",
         {Report{BackAtMenu{}}}},
        {"a lone ESC before a report",
         "\x1b" + Ours("menu") + "]5379;menu;x\x07",
         "\x1b" + kCan + "]5379;menu;x\x07",
         {Report{BackAtMenu{}}}},
        {"a tone cut short by a report",
         kOsc + "tone;12" + Ours("menu") + "34\x07",
         kOsc + "tone;12" + kCan + "34\x07",
         {Report{BackAtMenu{}}}},
        // Still cut short when the stream ends before the report's kind is known.
        {"a tone cut short by a report that the end cuts short",
         kOsc + "tone;12" + kOsc + "men",
         kOsc + "tone;12" + kCan,
         {Rejected{Rejection::CutShort, std::nullopt}}},
        {"a tone of no fields cut short by a report's introducer at the end",
         kOsc + "tone" + kOsc,
         kOsc + "tone" + kCan,
         {Rejected{Rejection::CutShort, std::nullopt}}},
        {"no CAN where nothing was cut short",
         "\x1b[0m" + Ours("menu") + "x" + tone + Ours("menu"),
         "\x1b[0mx" + tone,
         {Report{BackAtMenu{}}, Report{BackAtMenu{}}}},
        {"an ESC that cuts short a tone is passed on", kOsc + "tone;1\x1b[0m", kOsc + "tone;1\x1b[0m", {}},
        {"control bytes inside a report",
         Ours("test;1\r") + Ours("test;" + kCan + "1"),
         "",
         {Rejected{Rejection::Malformed, ReportKind::Test}, Rejected{Rejection::Malformed, ReportKind::Test}}},
    };
    for (const auto& c : cases) {
        // Names the case in each failure, including those from the helper that tears the stream.
        SCOPED_TRACE(c.name);
        const Filtered whole = Filter({c.stream});
        EXPECT_EQ(whole.page, c.page);
        EXPECT_EQ(whole.taken, c.taken);
        // Checked apart from the expected page, which could itself be written wrongly. Were a
        // report taken out of "\x1b]53", report, "79;result;" with nothing left in its place, the
        // two ends would join into a new introducer; the CAN between them prevents that.
        EXPECT_FALSE(ReportOnPage(whole.page));
        // The result from the whole stream is the measure, so a failure here points at how the
        // filter carries its state from one piece to the next.
        ExpectTheSameTornAnywhere(c.stream, whole);
    }
}

// Goes through the edges of each field: tests 1 to 10, questions up to 5, answers over the full
// range of a 32-bit int, five answers to a result and at most five to a stopped test. Numbers have
// a single spelling, so 01, +1, -0 and 00 are refused.
TEST(ReportFilter, EachReportIsReadStrictly)
{
    struct Field {
        std::string text;  // after the kind's secret
        bool accepted;
    };
    // A trailing semicolon counts as one more, empty field. That is why "menu;" is refused, while
    // "stopped;10;break;" needs its last one: the list of answers is there, but empty.
    const std::vector<Field> cases = {
        {"test;1", true},
        {"test;10", true},
        {"test;0", false},
        {"test;11", false},
        {"test;01", false},
        {"test;+1", false},
        {"test; 1", false},
        {"test;", false},
        {"test;1;2", false},
        {"question;5", true},
        {"question;6", false},
        {"answer;1;-2147483648;1", true},
        {"answer;1;2147483647;0", true},
        {"answer;1;2147483648;0", false},
        {"answer;1;-2147483649;0", false},
        {"answer;1;-0;0", false},
        {"answer;1;00;0", false},
        {"answer;1;5;2", false},
        {"answer;1;5", false},
        {"result;10;1,2,3,4,5;5;ОТЛИЧНО", true},
        {"result;10;1,2,3,4,5;4;ХОРОШО", true},
        {"result;10;1,2,3,4,5;0;НЕУДОВЛЕТВОРИТЕЛЬНО", true},
        {"result;10;1,2,3,4,5;4;ОТЛИЧНО", false},  // not the grade of the score
        {"result;10;1,2,3,4,5;6;ОТЛИЧНО", false},
        {"result;10;1,2,3,4;5;ОТЛИЧНО", false},
        {"result;10;1,2,3,4,5,6;5;ОТЛИЧНО", false},
        {"result;10;1,2,,4,5;5;ОТЛИЧНО", false},
        {"result;10;1,2,3,4,5;5;отлично", false},
        {"result;10;1,2,3,4,5;5;\xce\xd2\xcb\xc8\xd7\xcd\xce", false},  // the word in another code page
        {"result;10;1,2,3,4,5;5;\xd0\x9e\xd0", false},                  // UTF-8 cut short
        {"result;10;1,2,3,4,5;5;ОТЛИЧНО;", false},
        {"stopped;10;break;", true},
        {"stopped;10;error106;-1", true},
        {"stopped;10;break", false},
        {"stopped;10;error107;", false},
        {"stopped;10;break;1,", false},
        {"stopped;10;break;,1", false},
        {"stopped;10;break;1,2,3,4,5,6", false},
        {"menu", true},
        {"menu;", false},
    };
    for (const auto& c : cases) {
        const auto at = c.text.find(';');
        // The text between the introducer and the ending, which is what ReadReport takes. "test;1"
        // becomes "test;", the secret and ";1".
        const std::string text =
            c.text.substr(0, at) + ";" + kSecret + (at == std::string::npos ? "" : c.text.substr(at));
        const TakenOut read = ReadReport(text, kSecret);
        EXPECT_EQ(std::holds_alternative<Report>(read), c.accepted) << c.text;
        // With another secret, only the secret is looked at.
        std::optional<ReportKind> kind;
        // Found by name, so that the refusal below can be expected to tell the kind even when the
        // fields are bad.
        for (const auto k : {ReportKind::Test, ReportKind::Question, ReportKind::Answer, ReportKind::Result,
                             ReportKind::Stopped, ReportKind::Menu})
            if (KindName(k) == c.text.substr(0, at)) kind = k;
        // The secret is judged before the fields: "test;11" is malformed with the right secret,
        // but with another one it is reported as WrongSecret, like "test;1".
        EXPECT_EQ(ReadReport(text, kOther), TakenOut(Rejected{Rejection::WrongSecret, kind})) << c.text;
    }
}

// Feeds one filter step by step and checks after each how much is on the page and how much is
// held. Bytes that may still turn out to be a report must wait, and others must not, or the
// pupil's screen would lag.
TEST(ReportFilter, HoldsBackOnlyWhatMayStillBecomeAReportAndLetsItGoAtOnce)
{
    ReportFilter filter(kSecret);
    std::string page;
    std::vector<TakenOut> taken;
    // The page is given as the sum of the steps so far, because one filter and one page serve them
    // all; a step cannot be moved or left out without changing those after it.
    struct Step {
        std::string bytes;
        std::string page;  // all of it so far
        std::size_t held;
    };
    // The held counts follow from the seven-byte introducer: with "to" it is 9, with "tone" 11,
    // since "tonex" would still be a report's unknown kind. The semicolon settles it as a tone,
    // and all 12 bytes and the 1 go out together. "top" makes 10, and a semicolon with the 32
    // characters of the secret brings it to 43. At the BEL the sequence is dropped, and z goes
    // straight through.
    const std::vector<Step> steps = {
        {"ab", "ab", 0},
        {"\x1b", "ab", 1},
        {"]53", "ab", 4},
        {"8", "ab\x1b]538", 0},  // cannot become one
        {"\x1b]5379;to", "ab\x1b]538", 9},
        {"ne", "ab\x1b]538", 11},
        {";1", "ab\x1b]538\x1b]5379;tone;1", 0},  // a tone: on to the page as it comes
        {"2\x07", "ab\x1b]538\x1b]5379;tone;12\x07", 0},
        {"\x1b]5379;top", "ab\x1b]538\x1b]5379;tone;12\x07", 10},  // not a tone: held to its end
        {";" + kSecret, "ab\x1b]538\x1b]5379;tone;12\x07", 43},
        {"\x07z", "ab\x1b]538\x1b]5379;tone;12\x07z", 0},
    };
    for (const auto& step : steps) {
        filter.Feed(step.bytes, page, taken);
        EXPECT_EQ(page, step.page) << "after " << step.bytes;
        EXPECT_EQ(filter.Held(), step.held) << "after " << step.bytes;
    }
    // The "top" sequence had the right secret, but its kind is unknown, so it is refused as
    // malformed with no kind. The tone and the escape that went out leave nothing here.
    EXPECT_EQ(taken, (std::vector<TakenOut>{Rejected{Rejection::Malformed, {}}}));
}

// One stream holds every way a sequence can be taken out, with some of them twice, so that the
// counts differ.
TEST(ReportFilter, CountsWhatItTakesOut)
{
    // In order: two good reports, one with another secret, one for test 99, which does not exist,
    // one too long, one cut short by an ESC and one by the end of the stream.
    const Filtered out = Filter({Ours("menu") + Ours("test;1") + Sequence("menu;" + kOther) + Ours("test;99") +
                                 Ours("menu;" + std::string(600, 'x')) + kOsc + "menu\x1b[m" + kOsc + "menu"});
    // Two reports taken, one wrong secret, one malformed, two cut short and one overlong.
    EXPECT_EQ(out.counts, (ReportFilter::Counts{2, 1, 1, 2, 1}));
}

TEST(ReportFilter, ASecretIsComparedWhole)
{
    EXPECT_TRUE(SameSecret(kSecret, kSecret));
    EXPECT_FALSE(SameSecret(kOther, kSecret));
    // A secret that agrees as far as it goes is still refused, whether it is too short or, as in
    // the next line, too long.
    EXPECT_FALSE(SameSecret(kSecret.substr(0, 31), kSecret));
    EXPECT_FALSE(SameSecret(kSecret + "0", kSecret));
    EXPECT_FALSE(SameSecret("", kSecret));
    // Differs in the last character alone, which a comparison that stopped early would not see.
    EXPECT_FALSE(SameSecret(kSecret.substr(0, 31) + "e", kSecret));
    // The s suffix keeps the zero byte in the string, so the length stays 32. A comparison that
    // treated it as the end of the text would see an empty string here.
    EXPECT_FALSE(SameSecret("\0"s + kSecret.substr(1), kSecret));
    // A filter with no secret of its own takes no report, not even one with an empty secret.
    ReportFilter none("");
    std::string page;
    std::vector<TakenOut> taken;
    none.Feed(Sequence("menu;"), page, taken);
    none.Feed(Sequence("menu"), page, taken);
    // The second sequence has no semicolon after its kind, so there is no secret to compare, and
    // it is malformed instead.
    EXPECT_EQ(taken, (std::vector<TakenOut>{Rejected{Rejection::WrongSecret, ReportKind::Menu},
                                            Rejected{Rejection::Malformed, ReportKind::Menu}}));
}

}  // namespace
}  // namespace kvizor::web
