// Terminal answers and reports that come when no program waits for them (a mouse that
// a child turned on, a query's answer that came too late) type nothing into the
// launcher's entry, however they are torn across writes; the keys around them arrive.
#include "kvizor_e2e.hpp"

namespace kvizor::launcher_e2e {
namespace {

TEST(LateAnswers, TypeNothingIntoTheEntry)
{
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"an X10 mouse press", "\x1b[M !!"},
        {"an X10 mouse report far right", "\x1b[M\x23\xe0\xa0"},
        {"an SGR mouse press and release", "\x1b[<0;10;5M\x1b[<0;10;5m"},
        {"urxvt's mouse", "\x1b[32;10;5M"},
        {"a cursor report", "\x1b[24;1R"},
        {"device attributes", "\x1b[?64;1;2;6;9;15;18;21;22c"},
        {"a colour ended by BEL", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
        {"a colour ended by ST", "\x1b]4;12;rgb:55/55/ff\x1b\\"},
    };
    PtySession s(Kvizor());
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    std::string typed;
    for (const auto& [what, bytes] : answers) {
        SCOPED_TRACE(what);
        // Whole, then torn in two writes at every byte, a digit after each.
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            if (at > 0) s.Send(bytes.substr(0, at));
            s.Send(bytes.substr(at) + "1");
            typed += "1";
            ASSERT_TRUE(s.WaitForText(kTestPrompt + typed)) << s.Dump();
            EXPECT_EQ(s.RowText(s.Cursor().row), kTestPrompt + typed) << s.Dump();
            s.Send("\b");
            typed.pop_back();
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) {
                return p.RowText(p.Cursor().row) == kTestPrompt + typed;
            })) << s.Dump();
        }
    }
    LeaveByTheExitPrompt(s);
}

}  // namespace
}  // namespace kvizor::launcher_e2e
