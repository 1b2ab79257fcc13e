/*
 * Turns terminal bytes into keys with code page 866 characters, one key for each call of Read.
 * Bytes set aside through Unread are decoded before new ones from the terminal, and both go
 * through the same decoder, so a key may begin in the queue and end in the terminal. Signals are
 * checked on every pass, ahead of both sources.
 */
#include "keyboard.hpp"

#include "cp866.hpp"
#include "signals.hpp"
#include "terminal.hpp"

namespace kvizor::platform {

std::optional<Key> TerminalKeyboard::FromDecoder(std::optional<Key> key) const
{
    if (!key || key->code != KeyCode::Char || key->ch < 0x20) return key;
    // Typed text comes as UTF-8; a character the code page lacks is dropped.
    const auto byte = cp866::FromTyped(key->ch);
    if (!byte) return std::nullopt;
    key->ch = *byte;
    return key;
}

Key TerminalKeyboard::Read()
{
    for (;;) {
        CheckTermination();
        if (BreakPending()) return Key::Special(KeyCode::Break);
        if (closed_) return Key::Special(KeyCode::Hangup);

        if (!unread_.empty()) {
            const std::uint8_t byte = unread_.front();
            unread_.pop_front();
            if (auto key = FromDecoder(decoder_.Feed(byte))) return *key;
            continue;
        }

        std::uint8_t byte = 0;
        // Only silence tells a lone Esc from the start of an arrow key, hence the short wait while
        // a sequence is open.
        const int timeout = decoder_.NeedsMore() ? kEscapeWaitMs : -1;
        switch (terminal_.ReadByte(byte, timeout)) {
        case Terminal::ReadStatus::Byte:
            if (auto key = FromDecoder(decoder_.Feed(byte))) return *key;
            break;
        case Terminal::ReadStatus::TimedOut:
            if (auto key = FromDecoder(decoder_.TimeOut())) return *key;
            break;
        case Terminal::ReadStatus::Interrupted:
            break;
        case Terminal::ReadStatus::Closed:
            closed_ = true;
            CheckTermination();  // a hang-up signal that came with it ends the program by that signal
            break;
        }
    }
}

bool TerminalKeyboard::BreakPending() const { return platform::BreakPending(); }
void TerminalKeyboard::ClearBreak() { platform::ClearBreak(); }

// Resets the decoder too, or a half-read sequence would swallow the start of the next key.
void TerminalKeyboard::Discard()
{
    terminal_.DiscardInput();
    decoder_.Reset();
    unread_.clear();
}

}  // namespace kvizor::platform
