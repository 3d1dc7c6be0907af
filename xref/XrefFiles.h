#ifndef XREFFILES_H
#define XREFFILES_H

#include <QVector>

class QDir;
namespace Lisp { class Project; }

// The records of each file of a project, formatted on threads and written in the order of
// the files, so that the output is the same for any number of threads.
namespace Xref
{
    class RecordWriter;

    // Which records a file gives.
    struct FileSelection
    {
        bool defs = false;    // only definitions (kind func)
        bool definitions = false; // the file's definitions of every kind from the relations, in
                                  // source order, instead of its occurrences
        bool errors = false;  // a record for the file's read error, after its occurrences
        const QVector<const char*>* atoms = nullptr; // only these atoms; null for all
    };

    // Writes the records of every file of the project in the order of its files: each
    // file's occurrences in position order, named by their path relative to 'dir'. With
    // 'jobs' above 1 the files are formatted on that many threads while the calling thread
    // writes them; the output stops at the first failed write. The project must not change
    // meanwhile.
    void writeFileRecords(const Lisp::Project& project, const QDir& dir, const FileSelection& which,
                          RecordWriter& records, int jobs);
}

#endif // XREFFILES_H
