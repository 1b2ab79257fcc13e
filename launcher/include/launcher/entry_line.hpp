// The line being edited at the launcher's prompts, with the PC line editor's keys:
// insert and overtype, words, Home and End, erasing, Tab to multiples of 8, control
// characters typed as themselves. It knows nothing of the screen: a key goes in, the
// line changes, and what the console has to do comes out.
#pragma once

#include "terminal/keys.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kvizor::launcher {

class EntryLine {
public:
    static constexpr std::size_t kCapacity = 255;

    enum class Outcome {
        None,           // nothing changed
        Edited,         // the text or the position changed
        Beep,           // refused; nothing changed
        Enter,          // the entry is done
        Break,          // Ctrl+C or Ctrl-Break
        ToggleKeyLine,  // Ctrl+T
    };

    Outcome Apply(const platform::Key& key);
    void Clear();

    std::string_view Text() const { return text_; }
    std::size_t Position() const { return position_; }
    bool InsertMode() const { return insert_; }

private:
    Outcome ApplyControl(std::uint8_t code);
    Outcome ApplySpecial(const platform::Key& key);
    Outcome Type(char c);
    Outcome Erase(std::size_t at);
    Outcome MoveTo(std::size_t position);
    Outcome WordLeft();
    Outcome WordRight();
    Outcome Tab();
    bool IsWordChar(std::size_t at) const;

    std::string text_;
    std::size_t position_ = 0;
    bool insert_ = false;
};

}  // namespace kvizor::launcher
