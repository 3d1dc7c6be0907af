#ifndef LISPROWCOL_H
#define LISPROWCOL_H

#include <QtGlobal>

namespace Lisp
{
    // A source position: row in bits 0..18, column in bits 19..30, both counted from 1.
    // Kept inline because every token, list element and occurrence carries one.
    struct RowCol
    {
        enum { RowBits = 19, ColBits = 12, MaxRow = (1u << RowBits) - 1, MaxCol = (1u << ColBits) - 1 };

        quint32 d_row : RowBits;
        quint32 d_col : ColBits;
        quint32 d_spare : 1;

        RowCol() : d_row(0), d_col(0), d_spare(0) {}
        RowCol(unsigned int row, unsigned int col);

        // Stores the values clamped to 1..MaxRow and 1..MaxCol; false when any had to be adjusted.
        // Inline, as the lexer stamps every token with it.
        bool setRowCol(quint32 row, quint32 col)
        {
            if (Q_LIKELY(row - 1 < MaxRow && col - 1 < MaxCol)) {
                d_row = row;
                d_col = col;
                d_spare = 0;
                return true;
            }
            return setClamped(row, col);
        }

        bool isValid() const { return d_row != 0 && d_col != 0; }
        quint32 row() const { return d_row; }
        quint32 col() const { return d_col; }

        bool operator==(const RowCol& rhs) const { return d_row == rhs.d_row && d_col == rhs.d_col; }
        bool operator!=(const RowCol& rhs) const { return !(*this == rhs); }
        bool operator<(const RowCol& rhs) const
        {
            return d_row < rhs.d_row || (d_row == rhs.d_row && d_col < rhs.d_col);
        }

    private:
        bool setClamped(quint32 row, quint32 col);
    };
}

Q_DECLARE_TYPEINFO(Lisp::RowCol, Q_PRIMITIVE_TYPE);

#endif // LISPROWCOL_H
