// The PC keyboard as the consoles see it: one key at a time from the machine's queue.
//
// A character key arrives as its code page 866 byte in Key::ch (control codes below 32
// as they are); keys without a character are KeyCode values. Ctrl-Break is reported
// apart from the queue, as a flag that a console looks at and clears.
#pragma once

#include "terminal/byte_source.hpp"
#include "terminal/keys.hpp"

#include <deque>
#include <functional>
#include <optional>
#include <string_view>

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

// Keys read from the terminal through the decoder. The terminal's answers come in the
// same stream: Ask sends a query and reads to its answer, and keys met on the way are
// queued, in order, for the next Read. An answer that nobody waits for is dropped.
class TerminalKeyboard final : public Keyboard {
public:
    explicit TerminalKeyboard(ByteSource& source) : source_(source) {}

    Key Read() override;
    bool BreakPending() const override;
    void ClearBreak() override;
    void Discard() override;

    // Writes the query and reads until `answer` says, of an answer read, that it was the
    // last one wanted, or until timeoutMs has passed. True when it said so. The last
    // answer ends in the byte `lastEnd` (its final byte): the answers are read in blocks
    // up to it, and nothing behind it.
    bool Ask(std::string_view query, std::uint8_t lastEnd, int timeoutMs,
             const std::function<bool(const InputEvent&)>& answer);
    // The query about to be asked is the cursor position's (see KeyDecoder).
    void ExpectCursorReport() { decoder_.ExpectCursorReport(); }

    // Called by Read before each wait for a byte, and again after a signal ends the
    // wait: the program's own flow, where it may draw (after a continue, say).
    void BeforeEachWait(std::function<void()> hook) { beforeWait_ = std::move(hook); }

    // Whether bytes are waiting in the terminal's queue, not read yet.
    bool InputWaiting() const { return source_.InputWaiting(); }

    // How long the rest of a sequence may take: an Esc alone is the Esc key after the
    // short wait; a sequence past its introducer (a key or an answer) gets the long one.
    static constexpr int kEscapeWaitMs = 50;
    static constexpr int kSequenceWaitMs = 500;

private:
    enum class Step { Read, TimedOut, Interrupted, Closed };
    // Reads one byte, or lets the wait for the rest of a sequence run out, through the
    // decoder. TimedOut: timeoutMs passed with nothing.
    Step Next(int timeoutMs, bool answersAwaited, std::optional<InputEvent>& event);
    std::optional<Key> FromDecoder(std::optional<Key> key) const;

    ByteSource& source_;
    KeyDecoder decoder_;
    std::deque<Key> typed_;  // keys read while waiting for an answer
    std::function<void()> beforeWait_;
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
