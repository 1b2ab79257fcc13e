// The PC keyboard as the consoles see it: one key at a time from the machine's queue.
//
// A character key arrives as its code page 866 byte in Key::ch (control codes below 32
// as they are); keys without a character are KeyCode values. Ctrl-Break is reported
// apart from the queue, as a flag that a console looks at and clears.
#pragma once

#include "keys.hpp"

#include <deque>
#include <optional>

namespace kvizor::platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Waits for the next key. Gives KeyCode::Break when Ctrl-Break is pending and
    // KeyCode::Hangup once the terminal has gone away.
    virtual Key Read() = 0;
    virtual bool BreakPending() const = 0;
    virtual void ClearBreak() = 0;
    // Throws away every key typed ahead.
    virtual void Discard() = 0;
};

class Terminal;

class TerminalKeyboard final : public Keyboard {
public:
    explicit TerminalKeyboard(Terminal& terminal) : terminal_(terminal) {}

    Key Read() override;
    bool BreakPending() const override;
    void ClearBreak() override;
    void Discard() override;

    // Bytes read from the terminal that belong to the key queue but were taken while
    // looking for something else (a cursor position report); they are decoded first.
    void Unread(std::uint8_t byte) { unread_.push_back(byte); }

    static constexpr int kEscapeWaitMs = 50;

private:
    std::optional<Key> FromDecoder(std::optional<Key> key) const;

    Terminal& terminal_;
    KeyDecoder decoder_;
    std::deque<std::uint8_t> unread_;
    bool closed_ = false;
};

// A keyboard that plays back a script, for the tests of the consoles.
class ScriptedKeyboard final : public Keyboard {
public:
    ScriptedKeyboard() = default;
    // Code page 866 characters, each a key.
    void Type(std::string_view cp866)
    {
        for (const char c : cp866) keys_.push_back(Key::Character(static_cast<unsigned char>(c)));
    }
    void Press(Key key) { keys_.push_back(key); }

    Key Read() override
    {
        if (keys_.empty()) return Key::Special(KeyCode::Hangup);
        const Key key = keys_.front();
        keys_.pop_front();
        if (key.code == KeyCode::Break) breakPending_ = true;
        return breakPending_ ? Key::Special(KeyCode::Break) : key;
    }
    bool BreakPending() const override { return breakPending_; }
    void ClearBreak() override { breakPending_ = false; }
    void Discard() override
    {
        discarded += static_cast<int>(keys_.size());
        keys_.clear();
    }
    // Ctrl-Break pressed while the program writes, between two keys.
    void BreakNow() { breakPending_ = true; }

    bool Empty() const { return keys_.empty(); }
    int discarded = 0;

private:
    std::deque<Key> keys_;
    bool breakPending_ = false;
};

}  // namespace kvizor::platform
