// The server's copy of a session's screen: what it answers the programs, the replay
// that brings a page back to it, and the teacher's view of it.
#include "web/json.hpp"
#include "web/session_screen.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kvizor::web {
namespace {

using namespace std::string_literals;

std::string Answers(SessionScreen& screen, std::string_view bytes)
{
    std::string answers;
    screen.Write(bytes, answers);
    return answers;
}

// What the programs write on a screen of their own: the PC's palette loaded, colours
// on every cell, a hidden cursor, autowrap off, the alternate screen.
const std::vector<std::string> kScreens = {
    "",
    "\x1b[?1049h\x1b[?7l\x1b]4;0;rgb:00/00/aa\x07\x1b[H\x1b[2J\x1b[97;40m\xd0\x9a\xd0\xb2\xd0\xb8\xd0\xb7"
    "\xd0\xbe\xd1\x80\r\n\x1b[93;40mN=\x1b[?25l",
    "\x1b[31;44mred on blue\x1b[5m blink\x1b[0;7m reverse\x1b[1;38;5;200m 256\x1b[38;2;1;2;3;48;2;4;5;6m rgb",
    "\x1b[?7l\x1b[25;80H\x1b[92mZ\x1b[1;1H\xe2\x98\xba\xe2\x99\xa5\xe2\x95\x94\xe2\x95\x90",  // PC glyphs
    "wide \xe4\xb8\xad\xe6\x96\x87 text\x1b]4;7;#123456\x1b\\\x1b]104;7\x07\x1b]4;9;rgb:ffff/0/8080\x07",
    "\x1b]4;5;rgb:01/02/03\x07\x1b"
    "c\x1b]4;6;rgb:01/02/03\x07"
    "after a reset",  // only what follows it stays
    "\x1b[3;5Hmid\x1b[2;70r\x1b[70;1H\n\x1b[r\x1b[44m\x1b[K\x1b[12;33H",
};

TEST(SessionScreen, ReplayBringsAnyTerminalToTheSameScreen)
{
    for (const auto& bytes : kScreens) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        SessionScreen original(80, 25);
        Answers(original, bytes);
        const std::string replay = original.Replay();

        SessionScreen fresh(80, 25);
        Answers(fresh, replay);
        EXPECT_EQ(fresh.Replay(), replay);
        EXPECT_EQ(fresh.SnapshotJson(), original.SnapshotJson());

        // A page that was showing something else entirely gets the same screen.
        SessionScreen used(80, 25);
        Answers(used, "\x1b[?1049h\x1b[?25l\x1b]4;3;rgb:12/34/56\x07\x1b[45mjunk everywhere\x1b[?7h\x1b[?1049l");
        Answers(used, replay);
        EXPECT_EQ(used.Replay(), replay);
        for (int entry = 0; entry < 16; ++entry) EXPECT_EQ(used.PaletteEntry(entry), original.PaletteEntry(entry));
    }
}

TEST(SessionScreen, ReplayKeepsTheModesThePenAndTheCursor)
{
    SessionScreen screen(80, 25);
    Answers(screen, "\x1b[?1049h\x1b[?7l\x1b[5;10H\x1b[94;41mX\x1b[?25l");
    const std::string replay = screen.Replay();
    EXPECT_NE(replay.find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(replay.find("\x1b[?7h"), std::string::npos) << "autowrap stays off";
    EXPECT_NE(replay.find("\x1b[?25l"), std::string::npos);
    EXPECT_TRUE(replay.ends_with("\x1b[0;94;41m\x1b[5;11H")) << testing::PrintToString(replay);

    Answers(screen, "\x1b[?7h\x1b[?25h\x1b[0m");
    EXPECT_NE(screen.Replay().find("\x1b[?7h"), std::string::npos);
    EXPECT_EQ(screen.Replay().find("\x1b[?25l"), std::string::npos);
}

TEST(SessionScreen, AModeSequenceTornAcrossWritesCounts)
{
    SessionScreen screen(80, 25);
    const std::string off = "\x1b[?7l";
    for (std::size_t cut = 1; cut < off.size(); ++cut) {
        Answers(screen, "\x1b[?7h");
        Answers(screen, off.substr(0, cut));
        Answers(screen, off.substr(cut));
        EXPECT_EQ(screen.Replay().find("\x1b[?7h"), std::string::npos) << "cut at " << cut;
    }
}

TEST(SessionScreen, ARepeatWithNothingToRepeatHoldsNothingUp)
{
    // libvterm 0.1.4 would repeat for ever: the server's one thread with it.
    for (const std::string& bytes : {std::string("\x1b[3b"), std::string("\x1b[b"), std::string("\x1b[0;9999b"),
                                     std::string("\x1b[\x00:\x00" "b", 6)}) {
        SessionScreen screen(80, 25);
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            Answers(screen, bytes.substr(0, cut));
            Answers(screen, bytes.substr(cut) + "x");
        }
        EXPECT_NE(screen.SnapshotJson().find("x"), std::string::npos);
    }
}

TEST(SessionScreen, AStringWhoseEndIsTornBetweenWritesIsTakenWhole)
{
    // libvterm 0.1.4 would give the string's callback a length of -1.
    const std::string sequence = "\x1b]4;2;rgb:12/34/56\x1b\\\x1b]104;\x1b\\\x1b]4;3;rgb:65/43/21\x1b\\";
    for (std::size_t cut = 1; cut < sequence.size(); ++cut) {
        SessionScreen screen(80, 25);
        Answers(screen, sequence.substr(0, cut));
        Answers(screen, sequence.substr(cut));
        EXPECT_EQ(screen.PaletteEntry(2), kPageTheme[2]) << "cut at " << cut;
        EXPECT_EQ(screen.PaletteEntry(3), 0x654321u) << "cut at " << cut;
    }
}

TEST(SessionScreen, ASequenceOfTooManyParametersIsCutToWhatLibvtermHolds)
{
    SessionScreen screen(80, 25);
    // The second goes home, as a move with every parameter left out does.
    Answers(screen, "\x1b[31;" + std::string(60, ':') + "4mred\x1b[" + std::string(100, ';') + "Hx");
    EXPECT_NE(screen.SnapshotJson().find("xed"), std::string::npos) << screen.SnapshotJson();
    EXPECT_TRUE(screen.SnapshotJson().starts_with("{\"cols\":80,\"rows\":25,\"cursor\":[0,1]")) << screen.SnapshotJson();
}

TEST(SessionScreen, AC1ControlInUtf8IsABlankAndMovesNothingBack)
{
    // libvterm 0.1.4 took C2 85 as a character a column wide backwards, even with a
    // control, a sequence or a write between its bytes: at the first column the cursor
    // went before the line and the next character was written outside it (in insert
    // mode, a crash). Each is a no-break space.
    struct Case {
        std::string bytes;
        std::string view;  // how the teacher's view begins
    };
    const std::string one = "{\"cols\":80,\"rows\":25,\"cursor\":[0,2],\"lines\":[[[\"\xc2\xa0l ";
    const std::string late = "{\"cols\":80,\"rows\":25,\"cursor\":[0,3],\"lines\":[[[\"\xc2\xa0\xef\xbf\xbdl ";
    const std::vector<Case> cases = {
        {"\x1b[4h\xc2\x85l", one},
        {"\xc2\x85l", one},
        // A control or a sequence between its bytes ends the waiting C2 as a no-break
        // space, and the late second byte is a replacement character.
        {"\xc2\x1b[0m\x85l", late},
        {"\xc2\x07\x9fl", late},
        // Bytes above 7F inside a sequence are left out: the l ends ESC [ l.
        {"\x1b[4h\xc2\x1b[\xff\x85l", "{\"cols\":80,\"rows\":25,\"cursor\":[0,1],\"lines\":[[[\"\xc2\xa0 "},
        // FF is a replacement character, and the C2 still waits for its second byte.
        {"\xc2\xff\x80l", "{\"cols\":80,\"rows\":25,\"cursor\":[0,3],\"lines\":[[[\"\xef\xbf\xbd\xc2\xa0l "},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(c.bytes) + " cut at " + std::to_string(cut));
            SessionScreen screen(80, 25);
            Answers(screen, c.bytes.substr(0, cut));
            Answers(screen, c.bytes.substr(cut));
            const std::string view = screen.SnapshotJson();
            EXPECT_TRUE(view.starts_with(c.view)) << view.substr(0, 60);
            SessionScreen fresh(80, 25);
            Answers(fresh, screen.Replay());
            EXPECT_EQ(fresh.Replay(), screen.Replay());
        }
    }
    // The characters of which C2 80 to C2 9F are bytes, and C2 A0 itself, stay.
    SessionScreen screen(80, 25);
    Answers(screen, "\xd1\x80\xd0\x9f\xc2\xa0\xc2\xbb\xe2\x80\x9c");
    EXPECT_TRUE(screen.SnapshotJson().find("\"\xd1\x80\xd0\x9f\xc2\xa0\xc2\xbb\xe2\x80\x9c ") != std::string::npos)
        << screen.SnapshotJson().substr(0, 80);
}

// The cursor's row and column in the teacher's view.
std::pair<int, int> CursorOf(const std::string& view)
{
    const auto at = view.find("\"cursor\":[");
    if (at == std::string::npos) return {-100, -100};
    int row = 0, col = 0;
    if (std::sscanf(view.c_str() + at + 10, "%d,%d", &row, &col) != 2) return {-100, -100};
    return {row, col};
}

TEST(SessionScreen, BytesOfNoUtf8MoveTheCursorOnlyForward)
{
    // libvterm 0.1.4 reads five- and six-byte forms and code points past U+10FFFF; some
    // moved the cursor back, and the replay wrote them in forms it read otherwise.
    for (const std::string& bytes :
         {"\xf8\x88\x80\x80\x80x"s, "\xfd\xbf\xbf\xbf\xbf\xbfx"s, "\xfa\x9d\x9d\x9d\x9d\xfa\t\xbe\xbe\xbe\xbex"s,
          "\xf4\x90\x80\x80x"s, "\xf7\xbf\xbf\xbfx"s, "\xed\xa0\x80x"s, "\xe0\x80\x85x"s, "\xc0\x85x"s, "\xbe\x85x"s,
          "\xe2\x1b[0m\x80\t\x9cx"s}) {
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(bytes) + " cut at " + std::to_string(cut));
            SessionScreen screen(80, 25);
            Answers(screen, bytes.substr(0, cut));
            Answers(screen, bytes.substr(cut));
            const auto [row, col] = CursorOf(screen.SnapshotJson());
            EXPECT_EQ(row, 0);
            EXPECT_GE(col, 1);
            EXPECT_LE(col, 80);
            SessionScreen fresh(80, 25);
            Answers(fresh, screen.Replay());
            EXPECT_EQ(fresh.Replay(), screen.Replay());
        }
    }
}

TEST(SessionScreen, ARestoreBeforeAnySaveGoesHomeWithTheDefaultPen)
{
    // libvterm 0.1.4 restored an undefined cursor: column -1, black on black.
    for (const std::string& before : {""s, "\x1b[5;5Hab"s, "\x1b[3;3H\x1b" "7\x1b" "c"s}) {
        SCOPED_TRACE(testing::PrintToString(before));
        SessionScreen screen(80, 25);
        Answers(screen, before + "\x1b" "8xyz");
        EXPECT_TRUE(screen.SnapshotJson().starts_with(
            "{\"cols\":80,\"rows\":25,\"cursor\":[0,3],\"lines\":[[[\"xyz" + std::string(77, ' ') +
            "\",\"#aaaaaa\",\"#000000\"]]"))
            << screen.SnapshotJson().substr(0, 100);
    }
}

TEST(SessionScreen, AWideCharacterCutInHalfReplaysAsTheSameScreenEveryTime)
{
    // Written over at the line's end with autowrap off: its left half, or the last
    // column, stands alone, which a terminal cannot be made to draw as it is. The replay
    // draws the same screen however often it is played.
    for (const std::string& cut : {"\x1b[?7l\x1b[1;79H\xe4\xb8\xad\x1b[1;80H;"s,
                                   "\x1b[?7l\x1b[1;79H\xe4\xb8\xad;"s}) {
        SCOPED_TRACE(testing::PrintToString(cut));
        SessionScreen screen(80, 25);
        Answers(screen, cut);
        SessionScreen drawn(80, 25);
        Answers(drawn, screen.Replay());
        SessionScreen again(80, 25);
        Answers(again, drawn.Replay());
        EXPECT_EQ(again.Replay(), drawn.Replay());
        EXPECT_EQ(again.LineJson(0), drawn.LineJson(0));
    }
    // A left half alone is a blank, not a character spilling past the line.
    SessionScreen screen(80, 25);
    Answers(screen, "\x1b[?7l\x1b[1;79H\xe4\xb8\xad\x1b[1;80H;");
    EXPECT_EQ(screen.LineJson(0), "[[\"" + std::string(79, ' ') + ";\",\"#aaaaaa\",\"#000000\"]]");
}

TEST(SessionScreen, BytesAboveAsciiInsideASequenceStopNothing)
{
    // libvterm 0.1.4 wrote through a null pointer at the erase, the server's one thread
    // with it: a character waiting before the ESC, UTF-8 inside the sequence.
    // Between a string's ESC and its backslash, torn byte by byte, libvterm took the
    // string's length as -1.
    for (const std::string& bytes : {"\xc2\x1b[\xca\x92\x1b[Jafter"s, "\x1b]\x1b\xff\\after"s}) {
        for (std::size_t piece : {bytes.size(), std::size_t{1}}) {
            SCOPED_TRACE(testing::PrintToString(bytes) + " in pieces of " + std::to_string(piece));
            SessionScreen screen(80, 25);
            for (std::size_t at = 0; at < bytes.size(); at += piece) Answers(screen, bytes.substr(at, piece));
            EXPECT_NE(screen.SnapshotJson().find("after"), std::string::npos) << screen.SnapshotJson().substr(0, 120);
        }
    }
}

TEST(SessionScreen, AnswersTheProgramsQuestionsAtOnce)
{
    SessionScreen screen(80, 25);
    EXPECT_EQ(Answers(screen, "\x1b[5;7H\x1b[6n"), "\x1b[5;7R");
    EXPECT_EQ(Answers(screen, "\x1b[c"), "\x1b[?1;2c");
    EXPECT_EQ(Answers(screen, "\x1b]4;1;?\x07"), "\x1b]4;1;rgb:aaaa/0000/0000\x1b\\");
    EXPECT_EQ(Answers(screen, "\x1b]4;1;rgb:12/34/56\x07\x1b]4;1;?\x07"), "\x1b]4;1;rgb:1212/3434/5656\x1b\\");
    EXPECT_EQ(Answers(screen, "\x1b]104;1\x07\x1b]4;1;?\x07"), "\x1b]4;1;rgb:aaaa/0000/0000\x1b\\");
    EXPECT_EQ(Answers(screen, "\x1b]4;2;rgb:12/34/56\x07\x1b"
                              "c\x1b]4;2;?\x07"),
              "\x1b]4;2;rgb:0000/aaaa/0000\x1b\\")
        << "a full reset gives the palette back";
    EXPECT_EQ(Answers(screen, "plain text\x1b]5379;tone;1;2\x07"), "");
}

TEST(SessionScreen, TheTeachersViewResolvesColoursThroughThePalette)
{
    SessionScreen screen(4, 2);
    Answers(screen, "\x1b]4;0;rgb:00/00/aa\x07\x1b[97;40mA\"\\\x1b[7mB\x1b[0m\x1b[2;2H\xd0\x96");
    EXPECT_EQ(screen.SnapshotJson(), "{\"cols\":4,\"rows\":2,\"cursor\":[1,2],\"lines\":["
                                     "[[\"A\\\"\\\\\",\"#ffffff\",\"#0000aa\"],[\"B\",\"#0000aa\",\"#ffffff\"]],"
                                     "[[\" \xd0\x96  \",\"#aaaaaa\",\"#000000\"]]]}");
    const auto before = screen.version();
    Answers(screen, "x");
    EXPECT_GT(screen.version(), before);
}

TEST(Json, StringsAreEscapedAndKeptValid)
{
    struct Case {
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"Иванов", "\"Иванов\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nfeed\t\x1b", "\"line\\u000afeed\\u0009\\u001b\""},
        {"bad \xff byte", "\"bad \\ufffd byte\""},
        {"cut \xd0", "\"cut \\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is not UTF-8
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace kvizor::web
