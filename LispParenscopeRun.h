// What the window's job on its worker thread hands over (LispParenscopeRun.cpp).
#ifndef LISPPARENSCOPERUN_H
#define LISPPARENSCOPERUN_H

#include "LispParenscope.h"
#include "LispProjectWatcher.h"

#include <QByteArrayList>
#include <QStringList>
#include <QVector>

#include <mutex>

// What a job on the worker thread leaves for the window; the window reads it after joining
// the worker.
struct Parenscope::RunResult
{
    QStringList files;                 // collected
    QVector<Lisp::FileStamp> before;   // of each file before the run read it
    QVector<Lisp::FileStamp> after;    // and after
    bool checked = false;              // the window's checks judged the new relations
    // The names of the Atoms list in order, found while the index is merged, and handed to
    // the window then, under the lock.
    std::mutex atomsLock;
    QByteArrayList atoms;
    bool atomsSorted = false;
};

#endif // LISPPARENSCOPERUN_H
