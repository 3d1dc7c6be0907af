#include "XrefFiles.h"

#include "XrefFormat.h"

#include "LispProject.h"
#include "LispRelations.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Xref
{

namespace
{

// One occurrence as collected from a file's cross-reference table.
struct Occurrence
{
    quint32 key; // row and column in one word, ordered like the position
    quint16 len;
    quint8 kind;
    const char* name;
    int nameLen;
};

// Reading order is position order. Tokens can only share a position when it was held at
// the largest row or column; the name then keeps the order the same from run to run.
bool before(const Occurrence& a, const Occurrence& b)
{
    if (a.key != b.key)
        return a.key < b.key;
    return a.name != b.name && std::strcmp(a.name, b.name) < 0;
}

// The records of one file; 'occ' is room to reuse.
void formatFile(const Lisp::Project& project, const QDir& dir, const QString& path, const FileSelection& which,
                RecordWriter& records, QVector<Occurrence>& occ)
{
    if (which.definitions) {
        const QVector<Lisp::Definition>& all = project.relations().fileDefinitions(path);
        if (!all.isEmpty())
            records.beginFile(dir.relativeFilePath(path));
        for (const Lisp::Definition& d : all)
            records.definition(d.pos.row(), d.pos.col(), Lisp::defKindName(d.kind), d.name, int(std::strlen(d.name)));
        return;
    }
    occ.clear();
    const QVector<const char*> atoms = which.atoms ? *which.atoms : project.fileAtoms(path);
    const Lisp::Project::Xrefs& xrefs = project.xrefs();
    for (const char* name : atoms) {
        // looked up, not copied: the threads share the tables and their counts
        const auto byFile = xrefs.constFind(name);
        if (byFile == xrefs.constEnd())
            continue;
        const auto refs = byFile.value().constFind(path);
        if (refs == byFile.value().constEnd())
            continue;
        const int nameLen = int(std::strlen(name));
        for (const Lisp::Reader::Ref& r : refs.value()) {
            if (which.defs && r.kind != Lisp::Reader::Ref::Func)
                continue;
            occ.append({ (r.pos.row() << Lisp::RowCol::ColBits) | r.pos.col(), r.len, r.kind, name, nameLen });
        }
    }
    std::stable_sort(occ.begin(), occ.end(), before);

    const QString rel = dir.relativeFilePath(path);
    if (!occ.isEmpty())
        records.beginFile(rel);
    for (const Occurrence& o : qAsConst(occ))
        records.occurrence(o.key >> Lisp::RowCol::ColBits, o.key & Lisp::RowCol::MaxCol, o.len, o.kind, o.name,
                           o.nameLen);
    if (which.errors) {
        const Lisp::Project::FileError error = project.error(path);
        if (error.isError()) {
            records.beginFile(rel);
            records.error(error.row, error.message.toUtf8());
        }
    }
}

// The files formatted by a team of threads, each taking the next file not yet taken, at
// most a window of files ahead of the one written, so that the output waiting in memory
// stays small.
class ParallelFormat
{
public:
    ParallelFormat(const Lisp::Project& project, const QDir& dir, const FileSelection& which,
                   RecordWriter::Style style, int threads)
        : d_project(project), d_dirPath(dir.path()), d_which(which), d_style(style),
          d_files(project.files()), d_chunks(size_t(d_files.size())), d_window(64 + 8 * threads)
    {
        d_threads.reserve(size_t(threads));
        for (int i = 0; i < threads; i++)
            d_threads.emplace_back([this] { work(); });
    }
    ~ParallelFormat()
    {
        {
            const std::lock_guard<std::mutex> guard(d_lock);
            d_stop = true;
        }
        d_advanced.notify_all();
        for (std::thread& t : d_threads)
            t.join();
    }
    int files() const { return d_files.size(); }
    // Writes the records of file f as they are formatted: a file's records come in pieces,
    // so that those of a huge file are written while it is formatted instead of held whole.
    void write(int f, RecordWriter& records)
    {
        Chunk& c = d_chunks[size_t(f)];
        std::unique_lock<std::mutex> guard(d_lock);
        d_writing = f;
        for (;;) {
            d_ready.wait(guard, [&c] { return c.done || !c.pieces.empty(); });
            if (c.pieces.empty())
                break;
            QByteArray bytes;
            bytes.swap(c.pieces.front());
            c.pieces.pop_front();
            c.queued -= size_t(bytes.size());
            guard.unlock();
            d_advanced.notify_all();
            records.append(bytes, 0);
            if (records.output().failed())
                return;
            guard.lock();
        }
        const quint64 occurrences = c.occurrences;
        d_written = f + 1;
        guard.unlock();
        d_advanced.notify_all();
        records.append(QByteArray(), occurrences);
    }

private:
    Q_DISABLE_COPY(ParallelFormat)
    // The bytes of one file's records not yet written; past MaxQueued its formatting waits
    // until the writer has come to the file and taken them.
    enum : size_t { MaxQueued = 4 * 1024 * 1024 };
    struct Chunk
    {
        std::deque<QByteArray> pieces;
        size_t queued = 0;
        quint64 occurrences = 0;
        bool done = false;
    };
    // Called on file f's thread, outside the lock, with a full buffer.
    void spill(int f, QByteArray& buffer)
    {
        Chunk& c = d_chunks[size_t(f)];
        std::unique_lock<std::mutex> guard(d_lock);
        d_advanced.wait(guard, [this, &c] { return d_stop || c.queued < MaxQueued; });
        if (d_stop) {
            buffer.resize(0);
            return;
        }
        c.queued += size_t(buffer.size());
        c.pieces.emplace_back();
        c.pieces.back().swap(buffer);
        const bool writing = d_writing == f;
        guard.unlock();
        if (writing)
            d_ready.notify_all();
    }
    void work()
    {
        // a directory of its own: QDir caches what it resolves
        const QDir dir(d_dirPath);
        QVector<Occurrence> occ;
        for (;;) {
            const int f = d_next.fetch_add(1);
            if (f >= d_files.size())
                return;
            {
                std::unique_lock<std::mutex> guard(d_lock);
                d_advanced.wait(guard, [this, f] { return d_stop || f < d_written + d_window; });
                if (d_stop)
                    return;
            }
            Output out(nullptr);
            out.setSpill([this, f](QByteArray& buffer) { spill(f, buffer); });
            RecordWriter records(out, d_style);
            records.continueRecords();
            formatFile(d_project, dir, d_files.at(f), d_which, records, occ);
            {
                const std::lock_guard<std::mutex> guard(d_lock);
                Chunk& c = d_chunks[size_t(f)];
                if (!out.buffer().isEmpty()) {
                    c.queued += size_t(out.buffer().size());
                    c.pieces.emplace_back();
                    c.pieces.back().swap(out.buffer());
                }
                c.occurrences = records.occurrences();
                c.done = true;
            }
            d_ready.notify_all();
        }
    }

    const Lisp::Project& d_project;
    const QString d_dirPath;
    const FileSelection d_which;
    const RecordWriter::Style d_style;
    const QStringList d_files;
    std::vector<Chunk> d_chunks;     // each filled by the thread formatting it, under the lock
    const int d_window;
    int d_written = 0;               // the files written so far
    int d_writing = -1;              // the file being written
    bool d_stop = false;
    std::atomic<int> d_next { 0 };
    std::mutex d_lock;               // guards the chunks, d_written, d_writing and d_stop
    std::condition_variable d_ready;
    std::condition_variable d_advanced;
    std::vector<std::thread> d_threads;
};

} // namespace

void writeFileRecords(const Lisp::Project& project, const QDir& dir, const FileSelection& which,
                      RecordWriter& records, int jobs)
{
    const QStringList& files = project.files();
    if (jobs <= 1 || files.size() < 2) {
        QVector<Occurrence> occ;
        for (const QString& path : files) {
            formatFile(project, dir, path, which, records, occ);
            if (records.output().failed())
                return;
        }
        return;
    }
    ParallelFormat team(project, dir, which, records.style(), qMin(jobs, files.size()));
    for (int f = 0; f < team.files(); f++) {
        team.write(f, records);
        if (records.output().failed())
            return;
    }
}

} // namespace Xref
