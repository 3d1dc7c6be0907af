#ifndef LISPRELATIONSANALYSIS_H
#define LISPRELATIONSANALYSIS_H

// The walk over a file's forms that finds what each atom occurrence means (a call, a
// binding, a definition ...) and in which definition it stands. Private to the relations'
// units.

#include "LispReader.h"
#include "LispRelations.h"

#include <QHash>

namespace Lisp
{
struct FileData;

namespace Rel
{

// Fills out (its file named) with the definitions and occurrences of the file's top list
// (the reader's getTop()), with the project's definers when given. Any thread may analyse,
// several at once, each its own file.
void analyse(FileData& out, const Reader::Value& top, const QHash<const char*, DefKind>* definers = nullptr);

} // namespace Rel
} // namespace Lisp

#endif // LISPRELATIONSANALYSIS_H
