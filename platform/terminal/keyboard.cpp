#include "terminal/keyboard.hpp"

#include "terminal/cp866.hpp"
#include "terminal/signals.hpp"

#include <algorithm>
#include <chrono>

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

TerminalKeyboard::Step TerminalKeyboard::Next(int timeoutMs, bool answersAwaited, std::optional<InputEvent>& event)
{
    // While answers are awaited, a sequence begun may be one of them, torn: its rest may
    // take as long as the query allows, so that none of it is read as typed keys.
    int wait = timeoutMs;
    if (decoder_.NeedsMore() && !answersAwaited) {
        const int limit = decoder_.InSequence() ? kSequenceWaitMs : kEscapeWaitMs;
        wait = timeoutMs < 0 ? limit : std::min(timeoutMs, limit);
    }
    std::uint8_t byte = 0;
    switch (source_.ReadByte(byte, wait)) {
    case ByteSource::ReadStatus::Byte: event = decoder_.Feed(byte); return Step::Read;
    case ByteSource::ReadStatus::TimedOut:
        // The caller's own limit: a sequence begun stays begun for the next read, so
        // that an answer's end that comes late is still read as part of it.
        if (!decoder_.NeedsMore() || (timeoutMs >= 0 && wait >= timeoutMs)) return Step::TimedOut;
        if (auto key = decoder_.TimeOut()) event = *key;
        return Step::Read;
    case ByteSource::ReadStatus::Break: RaiseBreak(); return Step::Interrupted;
    case ByteSource::ReadStatus::Interrupted: return Step::Interrupted;
    case ByteSource::ReadStatus::Closed: break;
    }
    closed_ = true;
    return Step::Closed;
}

Key TerminalKeyboard::Read()
{
    for (;;) {
        CheckTermination();
        if (BreakPending()) return Key::Special(KeyCode::Break);
        if (closed_) return Key::Special(KeyCode::Hangup);
        if (!typed_.empty()) {
            const Key key = typed_.front();
            typed_.pop_front();
            return key;
        }

        if (beforeWait_) beforeWait_();
        std::optional<InputEvent> event;
        if (Next(-1, false, event) == Step::Closed) {
            CheckTermination();  // a hang-up signal that came with it ends the program by that signal
            continue;
        }
        if (event && std::holds_alternative<Key>(*event)) {
            if (auto key = FromDecoder(std::get<Key>(*event))) return *key;
        }
    }
}

bool TerminalKeyboard::Ask(std::string_view query, std::uint8_t lastEnd, int timeoutMs,
                           const std::function<bool(const InputEvent&)>& answer)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    struct AnswersAwaited {
        ByteSource& source;
        ~AnswersAwaited() { source.EndAnswers(); }
    } awaited{source_};
    source_.BeginAnswers(lastEnd);
    source_.Write(query);
    while (!closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        std::optional<InputEvent> event;
        const Step step = Next(static_cast<int>(left), true, event);
        if (event) {
            if (std::holds_alternative<Key>(*event)) {
                if (auto key = FromDecoder(std::get<Key>(*event))) typed_.push_back(*key);
            } else if (answer(*event)) {
                return true;
            }
        }
        if (step == Step::TimedOut) break;
        if (step == Step::Interrupted) CheckTermination();
    }
    return false;
}

bool TerminalKeyboard::BreakPending() const { return platform::BreakPending(); }
void TerminalKeyboard::ClearBreak() { platform::ClearBreak(); }

void TerminalKeyboard::Discard()
{
    source_.DiscardInput();
    decoder_.Reset();
    typed_.clear();
}

}  // namespace kvizor::platform
