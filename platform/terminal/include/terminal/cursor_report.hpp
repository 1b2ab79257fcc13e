// Asking the terminal where its cursor is (DSR, "ESC [ 6 n"), as a program reads the
// cursor that another one left. Keys typed meanwhile are no part of the answer: they
// stay queued in the keyboard, in order. With keys already waiting in the terminal's
// queue the terminal is not asked at all, since its answer would come behind them:
// they stay there for whichever program reads next, and the cursor is not known.
#pragma once

#include "terminal/keys.hpp"

#include <optional>

namespace kvizor::platform {

class TerminalKeyboard;

// Sends the query and waits at most timeoutMs for the answer; nothing when keys are
// waiting, when the terminal gives no answer in time, or when it has gone away. An
// answer that comes later is dropped by the keyboard.
std::optional<CursorPosition> QueryCursorPosition(TerminalKeyboard& keyboard, int timeoutMs);

}  // namespace kvizor::platform
