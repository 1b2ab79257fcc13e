/*
 * Separates the programs' own OSC 5379 sequences from the terminal output bound for the page. Feed
 * runs the bytes through a state machine: ordinary output and tones go on to page, while sequences
 * of other kinds are withheld in held_ until they end, then parsed by ReadReport into a report or
 * a rejection appended to taken. The state, held_ and the flags last between calls, so a sequence
 * may be split across Feeds at any byte. Finish settles what is still held once the output is
 * over.
 */
#include "web/report_filter.hpp"

#include <array>
#include <limits>
#include <utility>

namespace kvizor::web {
namespace {

constexpr std::string_view kIntroducer = "\x1b]5379;";
// The one kind let through to the page; it is missing from kKinds because it is not a report.
constexpr std::string_view kTone = "tone";
constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
// CAN makes a terminal abandon an escape sequence it is in the middle of; TakeOut relies on that.
constexpr char kCan = '\x18';

constexpr std::array<std::pair<ReportKind, std::string_view>, 7> kKinds{{
    {ReportKind::Test, "test"},
    {ReportKind::Question, "question"},
    {ReportKind::Answer, "answer"},
    {ReportKind::Result, "result"},
    {ReportKind::Stopped, "stopped"},
    {ReportKind::Menu, "menu"},
    {ReportKind::Mode, "mode"},
}};

std::optional<ReportKind> KindNamed(std::string_view name)
{
    for (const auto& [kind, kindName] : kKinds)
        if (kindName == name) return kind;
    return std::nullopt;
}

// Keeps empty parts: "a;;b" gives "a", "", "b", and "" gives one empty part, so the result has at
// least one element. The parts are views into text and must not outlive its bytes.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A decimal as the programs write it, within [low, high].
std::optional<std::int64_t> Decimal(std::string_view text, std::int64_t low, std::int64_t high)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    // Ten digits are enough for any 32-bit value and keep the sum below 10^10, so the int64
    // arithmetic cannot overflow. A lone "-" is empty by now and refused too.
    if (text.empty() || text.size() > 10) return std::nullopt;
    // Each number has one accepted spelling: "0" passes, "007" and "-0" do not.
    if (text.front() == '0' && (text.size() > 1 || negative)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<int> Small(std::string_view text, int low, int high)
{
    const auto value = Decimal(text, low, high);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

// A comma-separated list of 32-bit answers, "" for none.
std::optional<std::vector<std::int32_t>> Answers(std::string_view text, std::size_t most)
{
    std::vector<std::int32_t> answers;
    // Split would give one empty part here, which Decimal refuses, so the empty list needs its own
    // way out.
    if (text.empty()) return answers;
    for (const auto part : Split(text, ',')) {
        const auto value =
            Decimal(part, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        // With most at 5, a sixth part refuses the whole list instead of being dropped. An empty
        // part, as in "1,,2", refuses it as well.
        if (!value || answers.size() == most) return std::nullopt;
        answers.push_back(static_cast<std::int32_t>(*value));
    }
    return answers;
}

std::optional<Grade> GradeNamed(std::string_view word)
{
    for (const Grade grade : {Grade::Excellent, Grade::Good, Grade::Satisfactory, Grade::Unsatisfactory})
        if (GradeWord(grade) == word) return grade;
    return std::nullopt;
}

// Takes the fields left after the kind and the secret. A wrong count, range or word refuses the
// whole report, so callers get no half-filled one.
std::optional<Report> ReadFields(ReportKind kind, const std::vector<std::string_view>& fields)
{
    switch (kind) {
    case ReportKind::Test: {
        if (fields.size() != 1) return std::nullopt;
        const auto test = Small(fields[0], 1, kTestCount);
        if (!test) return std::nullopt;
        return TestStarted{*test};
    }
    case ReportKind::Question: {
        if (fields.size() != 1) return std::nullopt;
        const auto question = Small(fields[0], 1, 5);
        if (!question) return std::nullopt;
        return QuestionShown{*question};
    }
    case ReportKind::Answer: {
        if (fields.size() != 3) return std::nullopt;
        const auto question = Small(fields[0], 1, 5);
        const auto answer =
            Decimal(fields[1], std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        const auto right = Small(fields[2], 0, 1);
        if (!question || !answer || !right) return std::nullopt;
        return AnswerGiven{*question, static_cast<std::int32_t>(*answer), *right == 1};
    }
    case ReportKind::Result: {
        if (fields.size() != 4) return std::nullopt;
        const auto test = Small(fields[0], 1, kTestCount);
        auto answers = Answers(fields[1], 5);
        const auto score = Small(fields[2], 0, 5);
        const auto grade = GradeNamed(fields[3]);
        // A finished test needs exactly five answers and a grade that agrees with its score: 4
        // goes with ХОРОШО and is refused with ОТЛИЧНО.
        if (!test || !answers || answers->size() != 5 || !score || !grade || GradeOfScore(*score) != *grade)
            return std::nullopt;
        return TestFinished{*test, std::move(*answers), *score, *grade};
    }
    case ReportKind::Stopped: {
        if (fields.size() != 3) return std::nullopt;
        const auto test = Small(fields[0], 1, kTestCount);
        std::optional<StopReason> reason;
        if (fields[1] == StopReasonName(StopReason::Break)) reason = StopReason::Break;
        if (fields[1] == StopReasonName(StopReason::MalformedNumber)) reason = StopReason::MalformedNumber;
        // A stopped test may have any number of answers from none to five, unlike a finished one.
        auto answers = Answers(fields[2], 5);
        if (!test || !reason || !answers) return std::nullopt;
        return TestStopped{*test, *reason, std::move(*answers)};
    }
    case ReportKind::Menu:
        // "menu;SECRET" leaves no fields, but a trailing ";" leaves one empty field and is
        // refused.
        if (!fields.empty()) return std::nullopt;
        return BackAtMenu{};
    case ReportKind::Mode:
        if (fields.size() != 1 || (fields[0] != "40" && fields[0] != "80")) return std::nullopt;
        return ModeShown{fields[0] == "40" ? 40 : 80};
    }
    return std::nullopt;
}

}  // namespace

// GradeNamed compares a report's grade with these words byte for byte, so changing one changes
// which results are accepted.
std::string_view GradeWord(Grade grade)
{
    switch (grade) {
    case Grade::Excellent: return "ОТЛИЧНО";
    case Grade::Good: return "ХОРОШО";
    case Grade::Satisfactory: return "УДОВЛЕТВОРИТЕЛЬНО";
    case Grade::Unsatisfactory: break;
    }
    return "НЕУДОВЛЕТВОРИТЕЛЬНО";
}

Grade GradeOfScore(int score)
{
    switch (score) {
    case 5: return Grade::Excellent;
    case 4: return Grade::Good;
    case 3: return Grade::Satisfactory;
    default: return Grade::Unsatisfactory;
    }
}

// ReadFields matches a report's reason against these same names.
std::string_view StopReasonName(StopReason reason) { return reason == StopReason::Break ? "break" : "error106"; }

std::string_view KindName(ReportKind kind)
{
    for (const auto& [known, name] : kKinds)
        if (known == kind) return name;
    return "?";
}

std::string_view RejectionName(Rejection rejection)
{
    switch (rejection) {
    case Rejection::WrongSecret: return "wrong secret";
    case Rejection::Malformed: return "malformed";
    case Rejection::CutShort: return "cut short";
    case Rejection::Overlong: return "overlong";
    }
    return "?";
}

bool SameSecret(std::string_view given, std::string_view expected)
{
    // Every byte of the expected secret is looked at, whatever the given one holds.
    std::size_t difference = given.size() ^ expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Past the end of given a zero stands in. The lengths' XOR is non-zero by then (30 ^ 32 =
        // 62), so a matching but shorter secret still fails.
        const auto g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

// Reads a sequence's text without introducer and terminator: "question;SECRET;2" becomes
// QuestionShown{2}. The secret is checked before the kind's own fields, so a report wrong in both
// is counted as a wrong secret.
TakenOut ReadReport(std::string_view text, std::string_view secret)
{
    auto fields = Split(text, ';');
    const auto kind = KindNamed(fields[0]);
    if (!kind) return Rejected{Rejection::Malformed, std::nullopt};
    if (fields.size() < 2) return Rejected{Rejection::Malformed, kind};
    // A session secret of any other length than kSessionSecretLength refuses every report that
    // gets this far.
    if (secret.size() != kSessionSecretLength || !SameSecret(fields[1], secret))
        return Rejected{Rejection::WrongSecret, kind};
    fields.erase(fields.begin(), fields.begin() + 2);
    auto report = ReadFields(*kind, fields);
    if (!report) return Rejected{Rejection::Malformed, kind};
    return std::move(*report);
}

void ReportFilter::Feed(std::string_view bytes, std::string& page, std::vector<TakenOut>& taken)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs that hold no ESC (nor BEL, in a tone or a dropped sequence) in one step.
        if (state_ == State::Ground && held_.empty()) {
            // find gives npos when no ESC follows; min turns that into the end of the input. An
            // ESC at i itself makes the run empty and goes to Step.
            const std::size_t end = std::min(bytes.find(kEsc, i), bytes.size());
            if (end > i) {
                page.append(bytes.substr(i, end - i));
                // Ordinary bytes have followed the ESC let go, so it no longer stands right before
                // the next sequence.
                escapeLetGo_ = false;
                i = end;
                continue;
            }
        } else if (state_ == State::Tone || state_ == State::Discard) {
            const std::size_t end = std::min(bytes.find_first_of("\x07\x1b", i), bytes.size());
            if (end > i) {
                // A tone's text is passed on as it comes and not held, so kMaxSequence does not
                // limit it; a dropped sequence's text goes nowhere.
                if (state_ == State::Tone) page.append(bytes.substr(i, end - i));
                i = end;
                continue;
            }
        }
        Step(bytes[i++], page, taken);
    }
}

// Matches the introducer one byte at a time, holding the matched part back from the page. With ESC
// ] 5 held, a 3 extends it, while an x releases all four bytes.
void ReportFilter::Ground(char c, std::string& page)
{
    if (!held_.empty() && held_.size() < kIntroducer.size() && kIntroducer[held_.size()] == c) {
        held_ += c;
        if (held_.size() == kIntroducer.size()) {
            state_ = State::Sequence;
            kindKnown_ = false;
        }
        return;
    }
    // What is held can no longer begin a sequence. An ESC after it cuts it short, as the
    // page's terminal reads it.
    const bool wasHeld = !held_.empty();
    page += held_;
    held_.clear();
    if (c == kEsc) {
        // True when the page has just been given the start of a sequence which this new ESC would
        // have ended. If the new sequence is then taken out, TakeOut must end the old one in its
        // place.
        escapeLetGo_ = wasHeld;
        held_ = c;
        return;
    }
    page += c;
    escapeLetGo_ = false;
}

void ReportFilter::Step(char c, std::string& page, std::vector<TakenOut>& taken)
{
    switch (state_) {
    case State::Ground: Ground(c, page); return;
    case State::Sequence:
        // Until the kind is told apart from "tone", nothing is sent, since it is still open
        // whether the page should see these bytes.
        if (!kindKnown_) {
            const std::string_view kind = std::string_view(held_).substr(kIntroducer.size());
            if (c == ';' || c == kBel || c == kEsc) {
                if (kind == kTone) {
                    page += held_;
                    held_.clear();
                    state_ = State::Ground;
                    if (c == kEsc) {
                        escapeLetGo_ = true;
                        held_ = c;
                    } else {
                        page += c;
                        escapeLetGo_ = false;
                        if (c == ';') state_ = State::Tone;
                    }
                    return;
                }
                TakeOut(page);
            } else if (kind.size() >= kTone.size() || kTone[kind.size()] != c) {
                TakeOut(page);
            }
        }
        if (c == kBel) {
            Complete(taken);
        } else if (c == kEsc) {
            state_ = State::SequenceEsc;
        } else if (held_.size() >= kMaxSequence) {
            // Reject clears held_ and returns to Ground, so Discard has to be set after it. The
            // rest of the sequence is then dropped up to its terminator instead of showing up as
            // text on the page.
            Reject(Rejection::Overlong, taken);
            state_ = State::Discard;
        } else {
            held_ += c;
        }
        return;
    case State::SequenceEsc:
        if (c == '\\') {
            Complete(taken);
            return;
        }
        Reject(Rejection::CutShort, taken);
        // The ESC was not part of a terminator, so it may begin a new sequence. It is replayed
        // from Ground, then c after it, so a report directly after a broken one is still
        // recognised.
        Ground(kEsc, page);
        Step(c, page, taken);
        return;
    case State::Tone:
        // Nothing has been sent for this ESC yet. If "\" follows, Ground releases both and the
        // tone ends normally; if a report follows, TakeOut ends the tone with CAN.
        if (c == kEsc) {
            escapeLetGo_ = true;
            held_ = c;
            state_ = State::Ground;
            return;
        }
        page += c;
        if (c == kBel) state_ = State::Ground;
        return;
    case State::Discard:
        if (c == kBel) state_ = State::Ground;
        if (c == kEsc) state_ = State::DiscardEsc;
        return;
    case State::DiscardEsc:
        state_ = State::Ground;
        if (c != '\\') {
            // As in SequenceEsc, the ESC and c are read again from Ground, so what follows a
            // dropped sequence is not lost.
            Ground(kEsc, page);
            Step(c, page, taken);
        }
        return;
    }
}

// Called once per sequence, when it is known that the page will not get it. The CAN replaces the
// removed ESC, which would have ended whatever the page's terminal had open.
void ReportFilter::TakeOut(std::string& page)
{
    kindKnown_ = true;
    if (escapeLetGo_) page += kCan;
    escapeLetGo_ = false;
}

// Names the kind of a rejected sequence as far as it was held; a kind cut off midway, or an
// unknown one, gives nullopt.
std::optional<ReportKind> ReportFilter::HeldKind() const
{
    const std::string_view text = std::string_view(held_).substr(std::min(held_.size(), kIntroducer.size()));
    return KindNamed(text.substr(0, text.find(';')));
}

void ReportFilter::Count(const TakenOut& out)
{
    if (std::holds_alternative<Report>(out)) {
        ++counts_.reports;
        return;
    }
    switch (std::get<Rejected>(out).why) {
    case Rejection::WrongSecret: ++counts_.wrongSecret; break;
    case Rejection::Malformed: ++counts_.malformed; break;
    case Rejection::CutShort: ++counts_.cutShort; break;
    case Rejection::Overlong: ++counts_.overlong; break;
    }
}

void ReportFilter::Complete(std::vector<TakenOut>& taken)
{
    // The fields are views into held_, so it may be cleared only after the report has been read;
    // reports copy out what they keep.
    taken.push_back(ReadReport(std::string_view(held_).substr(kIntroducer.size()), secret_));
    Count(taken.back());
    held_.clear();
    state_ = State::Ground;
}

// HeldKind reads held_, so the rejection is built before it is cleared.
void ReportFilter::Reject(Rejection why, std::vector<TakenOut>& taken)
{
    taken.push_back(Rejected{why, HeldKind()});
    Count(taken.back());
    held_.clear();
    state_ = State::Ground;
}

void ReportFilter::Finish(std::string& page, std::vector<TakenOut>& taken)
{
    switch (state_) {
    // The start of an introducer that was never completed is ordinary output after all and goes to
    // the page.
    case State::Ground: page += held_; break;
    case State::Sequence:
    case State::SequenceEsc:
        // Its ESC may have cut a tone short: the CAN ends that on the page, as when a
        // sequence's kind is known.
        if (!kindKnown_) TakeOut(page);
        Reject(Rejection::CutShort, taken);
        break;
    case State::Tone:
    case State::Discard:
    case State::DiscardEsc: break;
    }
    // Leaves the filter ready for a new stream; counts_ is kept.
    state_ = State::Ground;
    held_.clear();
    kindKnown_ = false;
    escapeLetGo_ = false;
}

}  // namespace kvizor::web
