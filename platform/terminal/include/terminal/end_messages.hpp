// Lines for the user that wait for the program's end. Said while it runs, they would be
// drawn over by its screens, or scribble on them; so they are kept, and written to
// standard error once the terminal has been given back, on every way out. A program
// started by another that goes on with the terminal (a test started from the launcher)
// hands them to that one instead, to say at its own end.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvizor::platform {

// Keeps a line to say at the end. A control character in it is shown as '?', so that
// it stays one line; a line kept already is not kept again. Any thread may call it.
void SayAtEnd(std::string_view line);

// Where the lines go instead of standard error: bytes of whole lines, each ending in
// '\n', `*used` of `capacity` taken. It must stay valid until handed back with
// HandEndMessagesToStandardError.
struct EndMessageArea {
    char* text;
    std::uint32_t capacity;
    std::uint32_t* used;
};
void HandEndMessagesTo(EndMessageArea area);
void HandEndMessagesToStandardError();

// Writes the lines kept and not written yet, whole lines only. Async-signal-safe: the
// ways out by a signal call it too, once the terminal is given back.
void WriteEndMessages();

}  // namespace kvizor::platform
