// Where the keyboard's bytes come from, and where its questions to the terminal go:
// the terminal itself, or a script in the unit tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvizor::platform {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    enum class ReadStatus { Byte, TimedOut, Interrupted, Closed, Break };
    // Reads one byte, waiting at most timeoutMs (negative: no limit). A signal ends
    // the wait with Interrupted, so that the caller looks at the signal flags. Break:
    // the byte read was Ctrl-Break, typed before the program's modes made it a signal.
    virtual ReadStatus ReadByte(std::uint8_t& byte, int timeoutMs) = 0;
    // Whether bytes are waiting, not read yet.
    virtual bool InputWaiting() const = 0;
    // Throws away the bytes waiting.
    virtual void DiscardInput() = 0;
    // Writes a query whose answer comes back among the bytes read.
    virtual void Write(std::string_view bytes) = 0;

    // Between the two, answers to queries are awaited, the last of them ending in the
    // byte `last`: bytes may then be read ahead in blocks, none of which goes beyond a
    // byte `last`, so that no key typed after the answers is taken from the queue.
    virtual void BeginAnswers(std::uint8_t last) = 0;
    virtual void EndAnswers() = 0;
};

}  // namespace kvizor::platform
