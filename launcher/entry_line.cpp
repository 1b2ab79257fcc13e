/*
 * Turns one key at a time into a change of the edited text, its position or the insert flag, and
 * returns what the console has to do about it. Apply sends control codes and special keys to their
 * own handlers and other characters to Type; both handlers end in the same small steps, such as
 * MoveTo and Erase. Between calls the position stays within 0 to the text's length, and the
 * indexing relies on that.
 */
#include "launcher/entry_line.hpp"

namespace kvizor::launcher {

using platform::Key;
using platform::KeyCode;
using Outcome = EntryLine::Outcome;

void EntryLine::Clear()
{
    text_.clear();
    position_ = 0;
    insert_ = false;
}

Outcome EntryLine::Apply(const Key& key)
{
    if (key.code == KeyCode::Break) return Outcome::Break;
    if (key.code != KeyCode::Char) return ApplySpecial(key);
    if (key.modifiers & platform::kAlt) return Outcome::Beep;
    // Tested before the cast, which keeps only the low 8 bits: 0x141 would otherwise be typed as
    // 0x41, "A".
    if (key.ch > 0xFF) return Outcome::None;
    const auto code = static_cast<std::uint8_t>(key.ch);
    if (code < 32) return ApplyControl(code);
    return Type(static_cast<char>(code));
}

Outcome EntryLine::ApplyControl(std::uint8_t code)
{
    switch (code) {
    case 13: return Outcome::Enter;
    case 8:  // Backspace; at the start, the first character
        if (position_ == 0) return Erase(0);
        // The position steps back first, so it is both the erased index and the new cursor place:
        // "123" at 2 becomes "13" at 1.
        return Erase(--position_);
    case 9: return Tab();
    case 2: return WordLeft();             // Ctrl+B
    case 6: return WordRight();            // Ctrl+F
    case 11: return MoveTo(0);             // Ctrl+K
    case 14: return MoveTo(text_.size());  // Ctrl+N
    case 5:                                // Ctrl+E
        if (position_ == text_.size()) return Outcome::None;
        text_.resize(position_);
        return Outcome::Edited;
    case 27:  // Esc
    case 21:  // Ctrl+U
        if (text_.empty()) return Outcome::None;
        text_.clear();
        position_ = 0;
        return Outcome::Edited;
    case 18: insert_ = !insert_; return Outcome::Edited;  // Ctrl+R
    case 3:                                               // Ctrl+C
    case 28: return Outcome::Break;                       // Ctrl+\, Ctrl-Break here
    case 20: return Outcome::ToggleKeyLine;               // Ctrl+T
    case 10: return Outcome::None;                        // Ctrl+J
    case 1:
    case 4:
    case 15:
    case 16:
    case 17:
    case 19:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26: return Type(static_cast<char>(code));
    default: return Outcome::Beep;  // Ctrl+G, Ctrl+L and the rest
    }
}

Outcome EntryLine::ApplySpecial(const Key& key)
{
    using platform::kAlt;
    using platform::kCtrl;
    const bool ctrl = key.modifiers & kCtrl;
    if (key.modifiers & kAlt) return Outcome::Beep;
    if (key.code >= KeyCode::F1 && key.code <= KeyCode::F12) return key.modifiers ? Outcome::Beep : Outcome::None;
    // Shift alone leaves the grey keys as they are.
    switch (key.code) {
    case KeyCode::Left:
        if (ctrl) return WordLeft();
        return position_ > 0 ? MoveTo(position_ - 1) : Outcome::None;
    case KeyCode::Right:
        if (ctrl) return WordRight();
        // At the end of the text Right types a blank, so the line grows until Type refuses.
        return position_ < text_.size() ? MoveTo(position_ + 1) : Type(' ');
    case KeyCode::Home: return ctrl ? Outcome::Beep : MoveTo(0);
    case KeyCode::End: return ctrl ? ApplyControl(5) : MoveTo(text_.size());
    case KeyCode::Insert: return ctrl ? Outcome::Beep : ApplyControl(18);
    case KeyCode::Delete:
        if (ctrl) return Outcome::Beep;
        return position_ < text_.size() ? Erase(position_) : Outcome::None;
    default: return Outcome::Beep;
    }
}

// Overtyping inside the text keeps its length, so it still works on a full line; at the end, or in
// insert mode, the text must have room.
Outcome EntryLine::Type(char c)
{
    if (!insert_ && position_ < text_.size()) {
        text_[position_++] = c;
        return Outcome::Edited;
    }
    if (text_.size() >= kCapacity) return Outcome::Beep;
    text_.insert(position_++, 1, c);
    return Outcome::Edited;
}

// Leaves the position alone, so Backspace moves it beforehand and Delete does not.
Outcome EntryLine::Erase(std::size_t at)
{
    if (at >= text_.size()) return Outcome::None;
    text_.erase(at, 1);
    return Outcome::Edited;
}

// Does not check the range; callers pass 0 to the text's length.
Outcome EntryLine::MoveTo(std::size_t position)
{
    if (position == position_) return Outcome::None;
    position_ = position;
    return Outcome::Edited;
}

bool EntryLine::IsWordChar(std::size_t at) const
{
    const char c = text_[at];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Skips separators, then the word before them: "12.5" goes from 4 to 3, since the point separates
// words.
Outcome EntryLine::WordLeft()
{
    std::size_t p = position_;
    while (p > 0 && !IsWordChar(p - 1)) --p;
    while (p > 0 && IsWordChar(p - 1)) --p;
    return MoveTo(p);
}

Outcome EntryLine::WordRight()
{
    std::size_t p = position_;
    while (p < text_.size() && IsWordChar(p)) ++p;
    while (p < text_.size() && !IsWordChar(p)) ++p;
    return MoveTo(p);
}

// The first blank is unconditional, so 3 goes to 8 and 8 to 16.
Outcome EntryLine::Tab()
{
    Outcome outcome = Type(' ');
    if (outcome == Outcome::Beep) return outcome;
    // A line that fills up here ends the loop, but the outcome stays that of the first blank,
    // because the text has changed.
    while (position_ % 8 != 0 && Type(' ') != Outcome::Beep) {}
    return outcome;
}

}  // namespace kvizor::launcher
