// A display that keeps its cells in memory, for the tests of the consoles.
#pragma once

#include "terminal/display.hpp"

#include <string>
#include <vector>

namespace kvizor::platform {

// Keeps what a console draws in one vector, row after row, so that a test can look at the result
// afterwards. Put, ScrollUp and ClearRows change the cells through At; the cursor, bell, palette
// and flush calls are only recorded in the public fields and leave the cells as they are.
class MemoryDisplay final : public Display {
public:
    struct Cell {
        char ch = ' ';
        Attribute attribute = 0x07;
    };

    MemoryDisplay(int rows, int columns) : rows_(rows), columns_(columns), cells_(rows * columns) {}

    int Rows() const override { return rows_; }
    int Columns() const override { return columns_; }

    void Put(int row, int col, std::string_view cp866, Attribute attribute) override
    {
        for (const char c : cp866) At(row, col++) = {c, attribute};
    }
    void ScrollUp(int top, int bottom, Attribute blank) override
    {
        // Goes from the top down, so that each row is copied before it is overwritten. With top
        // equal to bottom nothing moves and the row is just blanked.
        for (int r = top; r < bottom; ++r)
            for (int c = 0; c < columns_; ++c) At(r, c) = At(r + 1, c);
        ClearRows(bottom, bottom, blank);
        ++scrolls;
    }
    void ClearRows(int top, int bottom, Attribute blank) override
    {
        for (int r = top; r <= bottom; ++r)
            for (int c = 0; c < columns_; ++c) At(r, c) = {' ', blank};
    }
    void MoveCursor(int row, int col) override
    {
        cursorRow = row;
        cursorCol = col;
    }
    void Bell() override { ++bells; }
    void SetPaletteEntry0(ColourCode c) override { paletteEntry0 = c; }
    void Flush() override { ++flushes; }

    // With 80 columns, row 2, column 5 is cell 165. An index outside the whole grid throws
    // std::out_of_range.
    Cell& At(int row, int col) { return cells_.at(static_cast<std::size_t>(row * columns_ + col)); }
    const Cell& At(int row, int col) const { return cells_.at(static_cast<std::size_t>(row * columns_ + col)); }

    // The code page 866 text of a row, trailing blanks removed.
    std::string Row(int row) const
    {
        std::string text;
        for (int c = 0; c < columns_; ++c) text += At(row, c).ch;
        // In an all-blank row the search gives npos, and npos + 1 wraps to 0: the text is empty.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    int cursorRow = 0;
    int cursorCol = 0;
    int bells = 0;
    int scrolls = 0;
    int flushes = 0;
    // -1, which no ColourCode can be, until an entry is set.
    int paletteEntry0 = -1;

private:
    int rows_;
    int columns_;
    std::vector<Cell> cells_;
};

}  // namespace kvizor::platform
