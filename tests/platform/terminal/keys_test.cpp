#include "terminal/keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kvizor::platform {
namespace {

// Feeds bytes as they arrive, then lets the escape wait run out.
std::vector<InputEvent> Decode(std::string_view bytes, bool timeOutAtEnd = true, KeyDecoder decoder = {})
{
    std::vector<InputEvent> events;
    for (const char c : bytes)
        if (auto event = decoder.Feed(static_cast<std::uint8_t>(c))) events.push_back(*event);
    if (timeOutAtEnd && decoder.NeedsMore()) {
        if (auto key = decoder.TimeOut()) events.push_back(*key);
    }
    return events;
}

std::string Show(const std::vector<InputEvent>& events)
{
    std::string out;
    for (const auto& event : events) out += Describe(event) + " ";
    return out;
}

std::optional<InputEvent> Event(Key key) { return key; }

TEST(KeyDecoder, EveryFormOfTheTableDecodesToItsKey)
{
    for (const KeyForm& form : KeyForms()) {
        const auto keys = Decode(form.bytes, false);
        ASSERT_EQ(keys.size(), 1u) << "form " << form.bytes.substr(1);
        EXPECT_EQ(keys[0], InputEvent(form.key)) << "form " << form.bytes.substr(1) << " gave " << Show(keys);
    }
}

TEST(KeyDecoder, EveryFormTornAfterEachByteStillDecodes)
{
    for (const KeyForm& form : KeyForms()) {
        KeyDecoder decoder;
        std::optional<InputEvent> key;
        for (std::size_t i = 0; i < form.bytes.size(); ++i) {
            EXPECT_FALSE(key) << "form " << form.bytes.substr(1) << " ended early";
            key = decoder.Feed(static_cast<std::uint8_t>(form.bytes[i]));
            if (i + 1 < form.bytes.size()) {
                EXPECT_TRUE(decoder.NeedsMore());
            }
        }
        ASSERT_TRUE(key) << "form " << form.bytes.substr(1);
        EXPECT_EQ(*key, InputEvent(form.key));
    }
}

struct Case {
    std::string bytes;
    std::vector<InputEvent> keys;
};

TEST(KeyDecoder, ModifiersCharactersAndLoneEscape)
{
    const std::vector<Case> cases = {
        {"\x1b[1;5D", {Key::Special(KeyCode::Left, kCtrl)}},
        {"\x1b[1;2C", {Key::Special(KeyCode::Right, kShift)}},
        {"\x1b[1;3A", {Key::Special(KeyCode::Up, kAlt)}},
        {"\x1b[1;5F", {Key::Special(KeyCode::End, kCtrl)}},
        {"\x1b[1;5H", {Key::Special(KeyCode::Home, kCtrl)}},
        {"\x1b[3;2~", {Key::Special(KeyCode::Delete, kShift)}},
        {"\x1b[5;5~", {Key::Special(KeyCode::PageUp, kCtrl)}},
        {"\x1b[1;2P", {Key::Special(KeyCode::F1, kShift)}},
        {"\x1b[2$", {Key::Special(KeyCode::Insert, kShift)}},  // rxvt
        {"\x1b[8^", {Key::Special(KeyCode::End, kCtrl)}},      // rxvt
        {"\x1b[24;5~", {Key::Special(KeyCode::F12, kCtrl)}},
        {"a", {Key::Character('a')}},
        {"\r", {Key::Character(13)}},
        {"\x7f", {Key::Character(8)}},  // Backspace as DEL
        {"\x08", {Key::Character(8)}},
        {"\x1c", {Key::Character(0x1C)}},
        {"\xd0\x96", {Key::Character(U'Ж')}},
        {"\xe2\x84\x96", {Key::Character(U'№')}},
        {"\x1b", {Key::Character(0x1B)}},  // Esc alone, after the wait
        {"\x1bx", {Key::Character('x', kAlt)}},
        {"\x1b\xd0\x96", {Key::Character(U'Ж', kAlt)}},
        {"\x1b\x1b[A", {Key::Character(0x1B), Key::Special(KeyCode::Up)}},
        {"\x1b[", {Key::Character('[', kAlt)}},
        {"\x1bO", {Key::Character('O', kAlt)}},
        {"\x1b[5", {}},                                                        // torn by the wait: dropped
        {"\x1b[99~x", {Key::Character('x')}},                                  // unknown form dropped
        {"\x1b[1;5\x1b[B", {Key::Special(KeyCode::Down)}},                     // a sequence cut by a new one
        {"\x1b[?62;22cx", {DeviceAttributes{{62, 22}}, Key::Character('x')}},  // a reply: no key, nothing typed
        {"\x1b[<0;10;5Mx", {Key::Character('x')}},                             // a mouse report
        {"\x1b[?1;2$yx", {Key::Character('x')}},                               // a mode report, '$' as an intermediate
        {"\x1b[1;2;3;4;5;6;7;8;9~x", {Key::Character('x')}},                   // longer than any key form
        {"\x1bO5P", {Key::Special(KeyCode::F1, kCtrl)}},
        {"\x1bO1;2Q", {Key::Special(KeyCode::F2, kShift)}},
        {"\x80z", {Key::Character('z')}},      // a stray continuation byte
        {"\xd0z", {Key::Character('z')}},      // a character cut short
        {"\xc0\x8d\xe0\x80\x8d", {}},          // overlong forms of CR
        {"\xed\xa0\x80\xf4\x90\x80\x80", {}},  // a surrogate, beyond U+10FFFF
        {"\xf0\x9f\x98\x80", {Key::Character(0x1F600)}},
        {"12", {Key::Character('1'), Key::Character('2')}},
    };
    for (const auto& c : cases) {
        const auto keys = Decode(c.bytes);
        EXPECT_EQ(Show(keys), Show(c.keys)) << "bytes \\e" << c.bytes.substr(1);
    }
}

Rgb16 Rgb(std::uint16_t r, std::uint16_t g, std::uint16_t b) { return {r, g, b}; }

// Answers as real terminals send them: each must come out whole as its event, swallow
// no key around it and type nothing of its own.
TEST(KeyDecoder, TheAnswersOfRealTerminals)
{
    const std::vector<Case> cases = {
        {"\x1b]4;1;rgb:cdcd/0000/0000\x07", {PaletteColour{1, Rgb(0xCDCD, 0, 0)}}},              // xterm
        {"\x1b]4;1;rgb:b2b2/1818/1818\x1b\\", {PaletteColour{1, Rgb(0xB2B2, 0x1818, 0x1818)}}},  // konsole, ST
        {"\x1b]4;12;rgb:55/55/ff\x07", {PaletteColour{12, Rgb(0x5555, 0x5555, 0xFFFF)}}},        // two digits a channel
        {"\x1b]4;3;rgb:f/8/0\x1b\\", {PaletteColour{3, Rgb(0xFFFF, 0x8888, 0)}}},
        {"\x1b]4;4;rgb:fff/800/000\x07", {PaletteColour{4, Rgb(0xFFFF, 0x8008, 0)}}},
        {"\x1b]4;255;rgba:eeee/eeee/eeee/ffff\x07", {PaletteColour{255, Rgb(0xEEEE, 0xEEEE, 0xEEEE)}}},
        // rxvt-unicode, asked with ST: each answer ended by a lone ESC.
        {"\x1b]4;1;rgb:cdcd/0000/0000\x1b\x1b]4;2;rgb:0000/cdcd/0000\x1b\x1b[?1;2c",
         {PaletteColour{1, Rgb(0xCDCD, 0, 0)}, PaletteColour{2, Rgb(0, 0xCDCD, 0)}, DeviceAttributes{{1, 2}}}},
        {"\x1b]4;3;rgb:cdcd/cdcd/0000\x1b\x1b[A",
         {PaletteColour{3, Rgb(0xCDCD, 0xCDCD, 0)}, Key::Special(KeyCode::Up)}},
        {"\x1b[?64;1;2;6;9;15;18;21;22c", {DeviceAttributes{{64, 1, 2, 6, 9, 15, 18, 21, 22}}}},  // xterm
        {"\x1b[?62;c", {DeviceAttributes{{62, 0}}}},                                              // VTE
        {"\x1b[?1;2c", {DeviceAttributes{{1, 2}}}},                                               // rxvt, libvterm
        {"\x1b[?6c", {DeviceAttributes{{6}}}},                                                    // the Linux console
        {"\x1b[24;80R", {CursorPosition{24, 80}}},
        {"a\x1b]4;1;rgb:cd/00/00\x07"
         "b",
         {Key::Character('a'), PaletteColour{1, Rgb(0xCDCD, 0, 0)}, Key::Character('b')}},
        // Answers the decoder does not read, and malformed ones: swallowed whole.
        {"\x1b]4;1;rgb:cdcd/0000\x07x", {Key::Character('x')}},
        {"\x1b]4;1;#cd0000\x07x", {Key::Character('x')}},
        {"\x1b]11;rgb:0000/0000/0000\x1b\\x", {Key::Character('x')}},
        {"\x1bP1$r0m\x1b\\x", {Key::Character('x')}},            // a DCS answer
        {"\x1b[>41;351;0cx", {Key::Character('x')}},             // secondary attributes
        {"\x1b[M !!x", {Key::Character('x')}},                   // an X10 mouse report
        {"\x1b[M\xff\x80\x1bx", {Key::Character('x')}},          // its raw bytes may be anything
        {"\x1b[<0;10;5Mx\x1b[<0;10;5m", {Key::Character('x')}},  // SGR mouse press and release
        {"\x1b[32;10;5Mx", {Key::Character('x')}},               // urxvt's mouse
        {"\x1b]"
         "4;1;" +
             std::string(600, '0') + "\x07x",
         {Key::Character('x')}},  // too long to read
        // Torn: a control byte or a new sequence ends the string, and is itself read.
        {"\x1b]4;1;rgb:cd\rx", {Key::Character('\r'), Key::Character('x')}},
        {"\x1b]4;1;rgb:cd\x1b[A", {Key::Special(KeyCode::Up)}},
        {"\x1b]4;1;rgb:cd\x1bx", {Key::Character('x', kAlt)}},
        {"\x1b]4;1;rgb:cd\x1b\x1b", {Key::Character(0x1B)}},
        // Alone after the wait, the introducers of strings are Alt keys, as "ESC [" is.
        {"\x1b]", {Key::Character(']', kAlt)}},
        {"\x1bP", {Key::Character('P', kAlt)}},
        {"\x1b]4;1", {}},  // torn by the wait: dropped
        {"\x1b[M !", {}},
    };
    for (const auto& c : cases) {
        const auto events = Decode(c.bytes);
        EXPECT_EQ(Show(events), Show(c.keys)) << "bytes \\e" << c.bytes.substr(1);
    }
}

// "ESC [ 1 ; 2 R" is Shift+F3 in xterm and the cursor at row 1, column 2: it is the
// answer only while one is awaited. Other rows and columns are no key.
TEST(KeyDecoder, ACursorReportOnlyWhereOneIsAwaited)
{
    struct ReportCase {
        std::string_view bytes;
        int expected;  // cursor queries asked
        std::vector<InputEvent> events;
    };
    const std::vector<ReportCase> cases = {
        {"\x1b[1;2R", 0, {Key::Special(KeyCode::F3, kShift)}},
        {"\x1b[1;5R", 0, {Key::Special(KeyCode::F3, kCtrl)}},
        {"\x1b[1;2R", 1, {CursorPosition{1, 2}}},
        {"\x1b[1;2R\x1b[1;2R", 1, {CursorPosition{1, 2}, Key::Special(KeyCode::F3, kShift)}},
        {"\x1b[1;2R\x1b[1;2R", 2, {CursorPosition{1, 2}, CursorPosition{1, 2}}},
        {"\x1b[1;1R\x1b[1;2R", 0, {CursorPosition{1, 1}, Key::Special(KeyCode::F3, kShift)}},
        {"\x1b[1;17R\x1b[5;2R", 0, {CursorPosition{1, 17}, CursorPosition{5, 2}}},
        {"\x1b[R", 1, {Key::Special(KeyCode::F3)}},
        {"\x1b[0;1Rx\x1b[1;2;3Rx", 1, {Key::Character('x'), Key::Character('x')}},
        {"\x1b[;1R", 1, {Key::Special(KeyCode::F3)}},  // an empty row is no answer
        {"\x1b[123456;1R", 1, {CursorPosition{99999, 1}}},
    };
    for (const auto& c : cases) {
        KeyDecoder decoder;
        for (int i = 0; i < c.expected; ++i) decoder.ExpectCursorReport();
        EXPECT_EQ(Show(Decode(c.bytes, true, decoder)), Show(c.events)) << "bytes \\e" << c.bytes.substr(1);
    }
}

TEST(KeyDecoder, EveryAnswerTornAfterEachByteStillDecodes)
{
    const std::vector<std::string_view> answers = {"\x1b]4;1;rgb:cdcd/0000/0000\x07", "\x1b]4;1;rgb:b2/18/18\x1b\\",
                                                   "\x1b[?64;1;2;6;9;15;18;21;22c", "\x1b[?6c", "\x1b[3;41R"};
    for (const auto answer : answers) {
        const auto whole = Decode(answer);
        ASSERT_EQ(whole.size(), 1u) << answer.substr(1);
        KeyDecoder decoder;
        std::optional<InputEvent> event;
        for (std::size_t i = 0; i < answer.size(); ++i) {
            EXPECT_FALSE(event) << answer.substr(1) << " ended early";
            event = decoder.Feed(static_cast<std::uint8_t>(answer[i]));
            if (i + 1 < answer.size()) {
                EXPECT_TRUE(decoder.NeedsMore());
                EXPECT_EQ(decoder.InSequence(), i >= 2) << answer.substr(1) << " at " << i;
            }
        }
        EXPECT_EQ(event, std::optional<InputEvent>(whole[0])) << answer.substr(1);
    }
}

TEST(KeyDecoder, X11ColourStrings)
{
    EXPECT_EQ(ParseX11Colour("rgb:0/7/f"), Rgb(0, 0x7777, 0xFFFF));
    EXPECT_EQ(ParseX11Colour("rgb:80/ff/00"), Rgb(0x8080, 0xFFFF, 0));
    EXPECT_EQ(ParseX11Colour("rgb:1/22/333"), Rgb(0x1111, 0x2222, 0x3333));
    EXPECT_EQ(ParseX11Colour("rgb:cdcd/0000/ffff"), Rgb(0xCDCD, 0, 0xFFFF));
    for (const auto bad : {"rgb:", "rgb:1/2", "rgb:1/2/3/4", "rgb:12345/0/0", "rgb:g/0/0", "rgb:/0/0", "rgb:1//2",
                           "rgba:1/2/3", "cmyk:1/2/3", "rgb:-1/0/0", "rgb:+1/0/0"})
        EXPECT_FALSE(ParseX11Colour(bad)) << bad;
}

TEST(KeyDecoder, ResetForgetsACharacterBegun)
{
    KeyDecoder decoder;
    EXPECT_FALSE(decoder.Feed(0xD0));  // the first byte of a Cyrillic letter, then keys thrown away
    decoder.Reset();
    EXPECT_FALSE(decoder.Feed(0x80));  // a stray continuation byte, not the end of that letter
    EXPECT_EQ(decoder.Feed('5'), Event(Key::Character('5')));
}

TEST(KeyDecoder, EscapeBeforeAndAfterTheWait)
{
    KeyDecoder decoder;
    EXPECT_FALSE(decoder.Feed(0x1B));
    EXPECT_TRUE(decoder.NeedsMore());
    // Before the wait is over, a '[' makes it a sequence...
    EXPECT_FALSE(decoder.Feed('['));
    EXPECT_EQ(decoder.Feed('D'), Event(Key::Special(KeyCode::Left)));
    // ...after it, Esc stands alone and the next byte is a key of its own.
    EXPECT_FALSE(decoder.Feed(0x1B));
    EXPECT_EQ(decoder.TimeOut(), Key::Character(0x1B));
    EXPECT_FALSE(decoder.NeedsMore());
    EXPECT_EQ(decoder.Feed('['), Event(Key::Character('[')));
}

}  // namespace
}  // namespace kvizor::platform
