// A display in memory for the fuzz targets that checks every call against its size: a
// console under test is only ever to ask for what is on the screen.
#pragma once

#include "check.hpp"
#include "terminal/display.hpp"
#include "terminal/memory_display.hpp"

#include <string_view>

namespace kvizor::fuzz {

class CheckingDisplay final : public platform::Display {
public:
    // cursorBeyond: a column past the last one where the cursor may stand all the same
    // (-1: none), as the launcher's cursor does after a full row of 40.
    CheckingDisplay(int rows, int columns, int cursorBeyond = -1) : cells(rows, columns), cursorBeyond_(cursorBeyond) {}

    int Rows() const override { return cells.Rows(); }
    int Columns() const override { return cells.Columns(); }
    void Put(int row, int col, std::string_view cp866, platform::Attribute attribute) override
    {
        FUZZ_CHECK(RowOnScreen(row) && col >= 0 && !cp866.empty() && col + static_cast<int>(cp866.size()) <= Columns(),
                   "Put of %zu characters at row %d column %d on %dx%d", cp866.size(), row, col, Rows(), Columns());
        cells.Put(row, col, cp866, attribute);
    }
    void ScrollUp(int top, int bottom, platform::Attribute blank) override
    {
        FUZZ_CHECK(RowOnScreen(top) && RowOnScreen(bottom) && top <= bottom, "ScrollUp %d..%d on %d rows", top, bottom,
                   Rows());
        cells.ScrollUp(top, bottom, blank);
        lastScrollBottom = bottom;
    }
    void ClearRows(int top, int bottom, platform::Attribute blank) override
    {
        FUZZ_CHECK(RowOnScreen(top) && RowOnScreen(bottom) && top <= bottom, "ClearRows %d..%d on %d rows", top, bottom,
                   Rows());
        cells.ClearRows(top, bottom, blank);
    }
    void MoveCursor(int row, int col) override
    {
        FUZZ_CHECK(RowOnScreen(row) && col >= 0 && (col < Columns() || col == cursorBeyond_),
                   "cursor to row %d column %d on %dx%d", row, col, Rows(), Columns());
        cells.MoveCursor(row, col);
    }
    void Bell() override { cells.Bell(); }
    void SetPaletteEntry0(platform::ColourCode c) override { cells.SetPaletteEntry0(c); }
    void Flush() override { cells.Flush(); }

    platform::MemoryDisplay cells;
    int lastScrollBottom = -1;

private:
    bool RowOnScreen(int row) const { return row >= 0 && row < Rows(); }

    int cursorBeyond_;
};

}  // namespace kvizor::fuzz
