#ifndef CHECKSBENCH_H
#define CHECKSBENCH_H

#include <QStringList>

namespace Bench
{
    // checks DIR...: the directories read as one project; the parsing run beside the checks
    // after it (their share of the run), and the re-check after one file is replaced (a file
    // of the middle size and the largest), medians over the repeats.
    int runChecks(const QStringList& dirs, int repeats, int jobs);
}

#endif // CHECKSBENCH_H
