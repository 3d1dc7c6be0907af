/*
 * Holds the out-of-line half of the position type: values outside the bit fields' ranges are
 * pulled to the nearest limit, so row 0 becomes 1 and column 5000 becomes 4095.
 */
#include "LispRowCol.h"

#include <QtDebug>

using namespace Lisp;

RowCol::RowCol(unsigned int row, unsigned int col) : d_row(0), d_col(0), d_spare(0)
{
    if (!setRowCol(row, col))
        qWarning() << "invalid row or column number";
}

bool RowCol::setClamped(quint32 row, quint32 col)
{
    bool ok = true;
    if (row > MaxRow) {
        row = MaxRow;
        ok = false;
    } else if (row == 0) {
        row = 1;
        ok = false;
    }
    if (col > MaxCol) {
        col = MaxCol;
        ok = false;
    } else if (col == 0) {
        col = 1;
        ok = false;
    }
    d_row = row;
    d_col = col;
    d_spare = 0;
    return ok;
}
