#ifndef GRAPHBENCH_H
#define GRAPHBENCH_H

#include <QStringList>

namespace Bench
{
    // graph DIR [NAME]: the Graph dock of NAME (default: the function whose callers come
    // nearest to 100) at depth 2, from the request to the picture painted, with the time
    // the request holds the GUI thread, the longest the GUI thread is kept from its events
    // while the layout runs, and the drawing of the result.
    int runGraph(const QStringList& args, int repeats);
}

#endif // GRAPHBENCH_H
