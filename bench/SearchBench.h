#ifndef SEARCHBENCH_H
#define SEARCHBENCH_H

#include <QStringList>

namespace Bench
{
    // grep DIR... [-- WORD...]: a search of the text of every source of the folders for each
    // WORD as a whole atom (default: SETQ, COND and a rare one): the engine's search over all
    // files, as parenscope-xref --grep and the Search dock run it, and the Search dock from
    // the start until its last result is listed. One key=value line each, with the target.
    int runGrep(const QStringList& args, int repeats, int jobs);
}

#endif // SEARCHBENCH_H
