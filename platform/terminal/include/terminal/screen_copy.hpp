// A copy of the screen's cells, a code page 866 code and an attribute each, as the PC's
// video memory held them. Where the terminal shows the PC's colours in direct colour,
// a change of palette entry 0 repaints from it every cell of colour 0, whichever
// program drew it: the copy lies in the display-state block where there is one.
#pragma once

#include "terminal/display.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kvizor::platform {

struct CopiedCell {
    std::uint8_t code;  // 0: never drawn, shown as a blank
    Attribute attribute;
};

// A view of rows x columns cells kept elsewhere; whatever lies outside it is not copied.
class ScreenCopy {
public:
    ScreenCopy() = default;
    // stride: cells from the start of one row to the next, at least columns.
    ScreenCopy(CopiedCell* cells, int rows, int columns, int stride = 0)
        : cells_(cells), rows_(rows), columns_(columns), stride_(stride > 0 ? stride : columns)
    {}

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    const CopiedCell& At(int row, int col) const { return cells_[row * stride_ + col]; }

    void Put(int row, int col, std::string_view cp866, Attribute attribute)
    {
        if (row < 0 || row >= rows_) return;
        for (std::size_t i = 0; i < cp866.size() && col + static_cast<int>(i) < columns_; ++i)
            cells_[row * stride_ + col + static_cast<int>(i)] = {static_cast<std::uint8_t>(cp866[i]), attribute};
    }
    void ScrollUp(int top, int bottom, Attribute blank)
    {
        bottom = std::min(bottom, rows_ - 1);
        if (top > bottom) return;
        std::memmove(&cells_[top * stride_], &cells_[(top + 1) * stride_],
                     sizeof(CopiedCell) * static_cast<std::size_t>((bottom - top) * stride_));
        Clear(bottom, bottom, blank);
    }
    void Clear(int top, int bottom, Attribute blank)
    {
        for (int r = std::max(top, 0); r <= std::min(bottom, rows_ - 1); ++r)
            std::fill_n(&cells_[r * stride_], columns_, CopiedCell{' ', blank});
    }

private:
    CopiedCell* cells_ = nullptr;
    int rows_ = 0;
    int columns_ = 0;
    int stride_ = 0;
};

}  // namespace kvizor::platform
