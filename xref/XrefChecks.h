#ifndef XREFCHECKS_H
#define XREFCHECKS_H

#include "LispChecks.h"

#include <QByteArray>
#include <QDir>
#include <QVector>

// The checks' findings on the command line: compilation-mode lines
// RELPATH:ROW:COL: SEVERITY: CATEGORY SENTENCE, or one JSON array.
namespace Xref
{
    // The categories named in a comma-separated list; false (and the unknown name in
    // 'culprit') when one is not a category. An empty list means every category.
    bool parseCategories(const QByteArray& list, QVector<bool>& wanted, QByteArray& culprit);
    // Appends the findings of the wanted categories, sorted by file (in the project's
    // order, as given) and position; gives the number written.
    int appendFindings(QByteArray& out, const QVector<Lisp::Finding>& findings, const QVector<bool>& wanted,
                       const QDir& dir, bool json);
}

#endif // XREFCHECKS_H
