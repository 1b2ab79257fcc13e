// The least a program could write for what a screen shows: the text of its rows in
// UTF-8, one colour change for each run of cells in the same colours, and one line end
// for each row, up to the last row that holds text.
#pragma once

#include <cstddef>

namespace kvizor::harness {
class PtySession;
}

namespace kvizor::bench {

struct ScreenReference {
    std::size_t textBytes = 0;  // trimmed rows, UTF-8
    std::size_t lineEnds = 0;   // one byte ("\n") per row
    std::size_t colourRuns = 0;
    std::size_t colourBytes = 0;  // a full SGR (foreground, background, attributes) per run

    std::size_t Total() const { return textBytes + lineEnds + colourBytes; }
    ScreenReference& operator+=(const ScreenReference& other);
};

// The screen as libvterm shows it in `session` now.
ScreenReference ReferenceOf(const harness::PtySession& session);

}  // namespace kvizor::bench
