#include "platform/keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kvizor::platform {
namespace {

// Feeds bytes as they arrive, then lets the escape wait run out.
std::vector<Key> Decode(std::string_view bytes, bool timeOutAtEnd = true)
{
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (const char c : bytes)
        if (auto key = decoder.Feed(static_cast<std::uint8_t>(c))) keys.push_back(*key);
    if (timeOutAtEnd && decoder.NeedsMore()) {
        if (auto key = decoder.TimeOut()) keys.push_back(*key);
    }
    return keys;
}

std::string Show(const std::vector<Key>& keys)
{
    std::string out;
    for (const auto& key : keys) out += Describe(key) + " ";
    return out;
}

TEST(KeyDecoder, EveryFormOfTheTableDecodesToItsKey)
{
    for (const KeyForm& form : KeyForms()) {
        const auto keys = Decode(form.bytes, false);
        ASSERT_EQ(keys.size(), 1u) << "form " << form.bytes.substr(1);
        EXPECT_EQ(keys[0], form.key) << "form " << form.bytes.substr(1) << " gave " << Show(keys);
    }
}

TEST(KeyDecoder, EveryFormTornAfterEachByteStillDecodes)
{
    for (const KeyForm& form : KeyForms()) {
        KeyDecoder decoder;
        std::optional<Key> key;
        for (std::size_t i = 0; i < form.bytes.size(); ++i) {
            EXPECT_FALSE(key) << "form " << form.bytes.substr(1) << " ended early";
            key = decoder.Feed(static_cast<std::uint8_t>(form.bytes[i]));
            if (i + 1 < form.bytes.size()) {
                EXPECT_TRUE(decoder.NeedsMore());
            }
        }
        ASSERT_TRUE(key) << "form " << form.bytes.substr(1);
        EXPECT_EQ(*key, form.key);
    }
}

struct Case {
    std::string_view bytes;
    std::vector<Key> keys;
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
        {"\x1b[2$", {Key::Special(KeyCode::Insert, kShift)}},   // rxvt
        {"\x1b[8^", {Key::Special(KeyCode::End, kCtrl)}},       // rxvt
        {"\x1b[24;5~", {Key::Special(KeyCode::F12, kCtrl)}},
        {"a", {Key::Character('a')}},
        {"\r", {Key::Character(13)}},
        {"\x7f", {Key::Character(8)}},  // Backspace as DEL
        {"\x08", {Key::Character(8)}},
        {"\x1c", {Key::Character(0x1C)}},
        {"\xd0\x96", {Key::Character(U'Ж')}},
        {"\xe2\x84\x96", {Key::Character(U'№')}},
        {"\x1b", {Key::Character(0x1B)}},                  // Esc alone, after the wait
        {"\x1bx", {Key::Character('x', kAlt)}},
        {"\x1b\xd0\x96", {Key::Character(U'Ж', kAlt)}},
        {"\x1b\x1b[A", {Key::Character(0x1B), Key::Special(KeyCode::Up)}},
        {"\x1b[", {Key::Character('[', kAlt)}},
        {"\x1bO", {Key::Character('O', kAlt)}},
        {"\x1b[5", {}},                                    // torn by the wait: dropped
        {"\x1b[99~x", {Key::Character('x')}},              // unknown form dropped
        {"\x1b[1;5\x1b[B", {Key::Special(KeyCode::Down)}}, // a sequence cut by a new one
        {"\x1b[?62;22cx", {Key::Character('x')}},          // a late terminal reply: no key, nothing typed
        {"\x1b[<0;10;5Mx", {Key::Character('x')}},         // a mouse report
        {"\x1b[?1;2$yx", {Key::Character('x')}},           // a mode report, '$' as an intermediate
        {"\x1b[1;2;3;4;5;6;7;8;9~x", {Key::Character('x')}}, // longer than any key form
        {"\x1bO5P", {Key::Special(KeyCode::F1, kCtrl)}},
        {"\x1bO1;2Q", {Key::Special(KeyCode::F2, kShift)}},
        {"\x80z", {Key::Character('z')}},                  // a stray continuation byte
        {"\xd0z", {Key::Character('z')}},                  // a character cut short
        {"\xc0\x8d\xe0\x80\x8d", {}},                      // overlong forms of CR
        {"\xed\xa0\x80\xf4\x90\x80\x80", {}},                // a surrogate, beyond U+10FFFF
        {"\xf0\x9f\x98\x80", {Key::Character(0x1F600)}},
        {"12", {Key::Character('1'), Key::Character('2')}},
    };
    for (const auto& c : cases) {
        const auto keys = Decode(c.bytes);
        EXPECT_EQ(Show(keys), Show(c.keys)) << "bytes \\e" << c.bytes.substr(1);
    }
}

TEST(KeyDecoder, ResetForgetsACharacterBegun)
{
    KeyDecoder decoder;
    EXPECT_FALSE(decoder.Feed(0xD0));  // the first byte of a Cyrillic letter, then keys thrown away
    decoder.Reset();
    EXPECT_FALSE(decoder.Feed(0x80));  // a stray continuation byte, not the end of that letter
    EXPECT_EQ(decoder.Feed('5'), Key::Character('5'));
}

TEST(KeyDecoder, EscapeBeforeAndAfterTheWait)
{
    KeyDecoder decoder;
    EXPECT_FALSE(decoder.Feed(0x1B));
    EXPECT_TRUE(decoder.NeedsMore());
    // Before the wait is over, a '[' makes it a sequence...
    EXPECT_FALSE(decoder.Feed('['));
    EXPECT_EQ(decoder.Feed('D'), Key::Special(KeyCode::Left));
    // ...after it, Esc stands alone and the next byte is a key of its own.
    EXPECT_FALSE(decoder.Feed(0x1B));
    EXPECT_EQ(decoder.TimeOut(), Key::Character(0x1B));
    EXPECT_FALSE(decoder.NeedsMore());
    EXPECT_EQ(decoder.Feed('['), Key::Character('['));
}

}  // namespace
}  // namespace kvizor::platform
