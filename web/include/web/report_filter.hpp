// The reports that a session's programs write into their terminal's stream, taken out
// of the bytes that go on to the page, and parsed. The programs send them as private
// OSC sequences, ended by BEL or by ST (ESC \):
//
//   ESC ] 5379 ; test ; SECRET ; N                            N the test, 1 to 10
//   ESC ] 5379 ; question ; SECRET ; Q                        Q the question, 1 to 5
//   ESC ] 5379 ; answer ; SECRET ; Q ; ANSWER ; RIGHT         ANSWER a signed 32-bit decimal, RIGHT 0 or 1
//   ESC ] 5379 ; result ; SECRET ; N ; A1,A2,A3,A4,A5 ; SCORE ; GRADE
//   ESC ] 5379 ; stopped ; SECRET ; N ; REASON ; A1,...       REASON break or error106, 0 to 5 answers
//   ESC ] 5379 ; menu ; SECRET
//   ESC ] 5379 ; mode ; SECRET ; COLUMNS                      the display's mode: 40 (the menu screen) or 80
//
// SCORE 0 to 5, GRADE its word in UTF-8 (ОТЛИЧНО, ХОРОШО, УДОВЛЕТВОРИТЕЛЬНО,
// НЕУДОВЛЕТВОРИТЕЛЬНО). Numbers are written as the programs write them: no plus sign,
// no leading zeros, no "-0".
//
// Every sequence of the family whose kind is not "tone" is taken out, whatever it
// carries; the speaker's tones (ESC ] 5379 ; tone ; ...) pass, since the page plays
// them. The filter is pure: bytes in, possibly torn anywhere, and out go the bytes for
// the page, unchanged and in order, and what was taken out. It holds back only what may
// still become such a sequence (ESC, ESC ], ESC ] 5, ...) and the sequence itself, up to
// kMaxSequence bytes; a longer one is dropped to its end, never shown half-way.
//
// One byte may be added: where the ESC of a sequence taken out cut short an escape
// already let go of (a lone ESC, ESC ] 5, a tone without its end), a CAN (0x18) stands
// in its place, which cuts that escape short on the page too; otherwise the bytes after
// the sequence would go on with it, and could even finish a report on the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvizor::web {

inline constexpr int kReportOsc = 5379;
// The tests there are (banks/tests.cmake): a report of another is refused.
inline constexpr int kTestCount = KVIZOR_TEST_COUNT;
inline constexpr std::size_t kMaxSequence = 512;  // from its ESC to its terminator, not counting the terminator
inline constexpr std::size_t kSessionSecretLength = 32;

enum class Grade : std::uint8_t { Excellent, Good, Satisfactory, Unsatisfactory };
std::string_view GradeWord(Grade grade);  // "ОТЛИЧНО" ...
Grade GradeOfScore(int score);

enum class StopReason : std::uint8_t { Break, MalformedNumber };
std::string_view StopReasonName(StopReason reason);  // "break", "error106"

enum class ReportKind : std::uint8_t { Test, Question, Answer, Result, Stopped, Menu, Mode };
std::string_view KindName(ReportKind kind);  // "test", ...

struct TestStarted {
    int test = 0;
    friend bool operator==(const TestStarted&, const TestStarted&) = default;
};
struct QuestionShown {
    int question = 0;
    friend bool operator==(const QuestionShown&, const QuestionShown&) = default;
};
struct AnswerGiven {
    int question = 0;
    std::int32_t answer = 0;
    bool right = false;
    friend bool operator==(const AnswerGiven&, const AnswerGiven&) = default;
};
struct TestFinished {
    int test = 0;
    std::vector<std::int32_t> answers;  // five
    int score = 0;
    Grade grade = Grade::Unsatisfactory;
    friend bool operator==(const TestFinished&, const TestFinished&) = default;
};
struct TestStopped {
    int test = 0;
    StopReason reason = StopReason::Break;
    std::vector<std::int32_t> answers;  // those given so far, 0 to 5
    friend bool operator==(const TestStopped&, const TestStopped&) = default;
};
struct BackAtMenu {
    friend bool operator==(const BackAtMenu&, const BackAtMenu&) = default;
};

struct ModeShown {
    int columns = 80;  // 40: the launcher's menu screen; 80: the text mode
    friend bool operator==(const ModeShown&, const ModeShown&) = default;
};

using Report = std::variant<TestStarted, QuestionShown, AnswerGiven, TestFinished, TestStopped, BackAtMenu, ModeShown>;

enum class Rejection : std::uint8_t {
    WrongSecret,  // a known kind with another secret: not this session's
    Malformed,    // an unknown kind, or fields out of form or range
    CutShort,     // an ESC other than ST's, or the end of the stream, before its terminator
    Overlong,     // more than kMaxSequence bytes before its terminator
};
std::string_view RejectionName(Rejection rejection);

// A sequence taken out but not taken as a report. Never holds the secret it carried.
struct Rejected {
    Rejection why = Rejection::Malformed;
    std::optional<ReportKind> kind;  // when the sequence named a known kind
    friend bool operator==(const Rejected&, const Rejected&) = default;
};

using TakenOut = std::variant<Report, Rejected>;

// Whether `given` is `expected`, in a time that depends on `expected` alone.
bool SameSecret(std::string_view given, std::string_view expected);

// One sequence's text, between "ESC ] 5379 ;" and its terminator, read against the
// session's secret.
TakenOut ReadReport(std::string_view text, std::string_view secret);

class ReportFilter {
public:
    explicit ReportFilter(std::string secret) : secret_(std::move(secret)) {}

    // The next bytes of the terminal's stream: what may go on to the page is appended
    // to `page`, what was taken out to `taken`, in the order of the stream.
    void Feed(std::string_view bytes, std::string& page, std::vector<TakenOut>& taken);
    // The stream has ended: what is still held goes out, or is cut short if it was a
    // report. The filter starts afresh.
    void Finish(std::string& page, std::vector<TakenOut>& taken);

    std::size_t Held() const { return held_.size(); }

    struct Counts {
        std::uint64_t reports = 0;
        std::uint64_t wrongSecret = 0;
        std::uint64_t malformed = 0;
        std::uint64_t cutShort = 0;
        std::uint64_t overlong = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    const Counts& Tally() const { return counts_; }

private:
    enum class State : std::uint8_t {
        Ground,       // held_: nothing, or a proper prefix of ESC ] 5379 ;
        Sequence,     // held_: ESC ] 5379 ; and what follows, its kind maybe not known yet
        SequenceEsc,  // the same, and an ESC after it: ST, or the sequence is cut short
        Tone,         // a tone passing through to its end
        Discard,      // an overlong sequence, dropped up to its end
        DiscardEsc,
    };

    void Step(char c, std::string& page, std::vector<TakenOut>& taken);
    void Ground(char c, std::string& page);
    void TakeOut(std::string& page);  // the sequence held is a report: never to reach the page
    void Reject(Rejection why, std::vector<TakenOut>& taken);
    void Complete(std::vector<TakenOut>& taken);
    void Count(const TakenOut& out);
    std::optional<ReportKind> HeldKind() const;

    std::string secret_;
    State state_ = State::Ground;
    std::string held_;
    bool kindKnown_ = false;    // in a sequence: its kind is past, or is surely not "tone"
    bool escapeLetGo_ = false;  // the page's last bytes are an escape cut short by the next ESC
    Counts counts_;
};

}  // namespace kvizor::web
