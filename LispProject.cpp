// The project engine: collection of the sources, the parsing run over them with the merge
// into the project's indexes, and the replacement of one file's entries.
#include "LispProject.h"

#include "LispFileHeader.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

QString decode(const QByteArray& bytes)
{
    // Only ASCII and the two arrows come out, so the text is written directly as UTF-16;
    // it can only shrink, so one buffer of the input's size suffices.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* const begin = out.data();
    QChar* o = begin;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    for (; p != end; ++p) {
        const uchar ch = uchar(*p);
        if (ch == 13) {
            *o++ = QChar(10);
            if (p + 1 != end && p[1] == 10)
                ++p; // CR LF is one line end
        }
        else if (ch == '_')
            *o++ = QChar(0x2190);
        else if (ch == '^')
            *o++ = QChar(0x2191);
        else if ((ch >= 32 && ch <= 126) || (ch >= 9 && ch <= 13))
            *o++ = QChar(ch);
        else if (o != begin && o[-1] == QLatin1Char('%'))
            *o++ = QChar(' ');
    }
    out.truncate(int(o - begin));
    return out;
}

QString cutAtLastBang(const QString& name)
{
    const int pos = name.lastIndexOf(QLatin1Char('!'));
    if (pos < 0)
        return name;
    return name.left(pos);
}

namespace {

// Whether the first bytes of the file make it a source.
bool isSourceStart(QFile& in)
{
    return Lisp::FileHeader::parse(in.read(Lisp::FileHeader::HeadBytes)).isSource();
}

void collectFilesImp(const QDir& dir, QStringList& res, QSet<QString>& visited, Lisp::ProjectSink& sink)
{
    const QString real = dir.canonicalPath();
    if (real.isEmpty() || visited.contains(real))
        return;
    visited.insert(real);

    const QStringList dirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& d : dirs)
        collectFilesImp(QDir(dir.absoluteFilePath(d)), res, visited, sink);

    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& f : files) {
        const QString path = dir.absoluteFilePath(f);
        if (QFileInfo(f).suffix() == QLatin1String("dump"))
            continue;
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        if (isSourceStart(in))
            res.append(path);
        else
            sink.notSource(path);
    }
}

} // namespace

QStringList collectFiles(const QDir& dir, Lisp::ProjectSink& sink)
{
    QStringList res;
    QSet<QString> visited;
    collectFilesImp(dir, res, visited, sink);
    return res;
}

QStringList collectFiles(const QDir& dir)
{
    Lisp::LogSink log;
    return collectFiles(dir, log);
}

namespace Lisp {

QByteArray atomNameFromDisplay(const QString& text)
{
    QString name = text;
    name.replace(QChar(0x2190), QLatin1Char('_'));
    name.replace(QChar(0x2191), QLatin1Char('^'));
    return name.toUtf8();
}

const char* refKindName(quint8 kind)
{
    static const char* const names[] = { "use", "call", "func", "param", "local", "lhs" };
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "?";
}

QPair<Reader::List*, int> findListAt(const Reader::Value& top, quint32 row, quint32 col)
{
    typedef Reader::Value Value;
    typedef Reader::List List;
    if (top.type() != Value::List_)
        return qMakePair(static_cast<List*>(nullptr), -1);
    // A column past the 16 bits is held at their end rather than wrapped round, so that a
    // cursor far along a long line cannot select an atom near the line's start.
    const quint32 c = qMin(col, quint32(0xffff));
    List* l = top.getList();
    // Descends iteratively, so that deeply nested forms cannot exhaust the stack.
    for (;;) {
        List* inner = nullptr;
        const int n = qMin(l->elements.size(), l->elementPositions.size());
        for (int i = 0; i < n; i++) {
            const Value& e = l->elements.at(i);
            const RowCol p = l->elementPositions.at(i);
            if (e.type() == Value::List_) {
                const RowCol t = e.getList()->end;
                const bool inside = (p.row() < row && row < t.row())
                        || (row == p.row() && p.row() == t.row() && p.col() <= c && c <= t.col())
                        || (row == p.row() && p.row() != t.row() && c >= p.col())
                        || (row == t.row() && p.row() != t.row() && c <= t.col());
                if (inside) {
                    inner = e.getList();
                    break;
                }
            } else if (e.type() == Value::Atom && p.row() == row && p.col() <= c
                       && c <= p.col() + quint32(e.atomLength(true))
                       // held at the limit of the position: the atom's real place is unknown
                       && p.col() < RowCol::MaxCol && p.row() < RowCol::MaxRow) {
                return qMakePair(l, i);
            }
        }
        if (inner == nullptr)
            return qMakePair(l, -1);
        l = inner;
    }
}

ProjectSink::~ProjectSink() = default;
void ProjectSink::notSource(const QString&) {}
void ProjectSink::cannotOpen(const QString&) {}
void ProjectSink::parsing(const QString&) {}
void ProjectSink::readError(const QString&, quint32, const QString&) {}
void ProjectSink::merging() {}
void ProjectSink::runDone(int, qint64) {}

namespace {

// The name the log gives a file: its name up to the first dot.
QString baseName(const QString& path)
{
    return QFileInfo(path).baseName();
}

} // namespace

void LogSink::notSource(const QString& path)
{
    qDebug() << "no source file" << path;
}

void LogSink::cannotOpen(const QString& path)
{
    qCritical() << "cannot open file for reading" << baseName(path);
}

void LogSink::parsing(const QString& path)
{
    qDebug() << "*** parsing" << baseName(path);
}

void LogSink::readError(const QString& path, quint32 row, const QString& message)
{
    qCritical() << "ERROR " << baseName(path) << int(row) << message;
}

void LogSink::runDone(int files, qint64 ms)
{
    qDebug() << "parsed" << files << "files in" << int(ms) << "[ms]";
}

namespace {

// The occurrences of one atom in one file of a parsing run, waiting for the merge. The list
// is held here, not pointed to, so that the merge finds it where it finds the atom; entries
// are only moved, never copied, so that no list's reference count is touched.
struct FileXrefs
{
    const char* atom;
    QList<Reader::Ref> refs;
    int file; // index into the run's file list
};

// Orders the entries by atom and, within an atom, keeps their order: a radix sort over the
// atoms' addresses, 11 bits a pass, with as many passes as their spread needs (names made by
// several threads lie in several heaps, far apart).
void sortByAtom(std::vector<FileXrefs>& entries)
{
    if (entries.size() < 2)
        return;
    quintptr lo = quintptr(entries.front().atom), hi = lo;
    for (const FileXrefs& e : entries) {
        lo = qMin(lo, quintptr(e.atom));
        hi = qMax(hi, quintptr(e.atom));
    }
    enum { Bits = 11, Buckets = 1 << Bits };
    int passes = 0;
    for (quint64 spread = quint64(hi - lo); spread; spread >>= Bits)
        passes++;
    const size_t n = entries.size();
    std::unique_ptr<FileXrefs[]> other(new FileXrefs[n]); // every entry is moved into
    FileXrefs* from = entries.data();
    FileXrefs* to = other.get();
    for (int pass = 0; pass < passes; pass++) {
        const int shift = pass * Bits;
        int start[Buckets + 1] = {};
        for (size_t i = 0; i < n; i++)
            start[((quintptr(from[i].atom) - lo) >> shift & (Buckets - 1)) + 1]++;
        for (int i = 0; i < Buckets; i++)
            start[i + 1] += start[i];
        for (size_t i = 0; i < n; i++)
            to[start[(quintptr(from[i].atom) - lo) >> shift & (Buckets - 1)]++] = std::move(from[i]);
        std::swap(from, to);
    }
    if (from != entries.data())
        std::move(from, from + n, entries.data());
}

// The files of one atom's occurrences: one list per file, in the order of the entries. The
// lists are moved from the entries, not copied; the keys share the run's path strings.
QHash<QString, QList<Reader::Ref>> refsByFile(FileXrefs* from, FileXrefs* to, const QStringList& files)
{
    QHash<QString, QList<Reader::Ref>> byFile;
    byFile.reserve(int(to - from));
    for (FileXrefs* e = from; e != to; ++e) {
        QList<Reader::Ref>& refs = byFile[files.at(e->file)];
        if (refs.isEmpty())
            refs.swap(e->refs);
        else
            refs.append(e->refs); // the same file twice in the list of files
    }
    return byFile;
}

// The entries of a run waiting for the merge, split by atom into shares of about equal size:
// all entries of an atom fall into the same share, so that the shares can be merged side by
// side. Within a share the entries keep the order they were added in.
class PendingXrefs
{
public:
    explicit PendingXrefs(int shares) : d_shares(size_t(qMax(1, shares))) {}
    void add(FileXrefs&& e)
    {
        d_shares[shareOf(e.atom)].push_back(std::move(e));
        d_entries++;
    }
    size_t shares() const { return d_shares.size(); }
    size_t entries() const { return d_entries; }
    std::vector<FileXrefs>& share(size_t i) { return d_shares[i]; }

private:
    size_t shareOf(const char* atom) const
    {
        // the address's bits mixed, as the names lie close together in their blocks
        const quint64 h = quint64(quintptr(atom)) * 0x9E3779B97F4A7C15ull;
        return size_t(((h >> 32) * d_shares.size()) >> 32);
    }
    std::vector<std::vector<FileXrefs>> d_shares;
    size_t d_entries = 0;
};

// One share's atoms and their tables, as mergeShare makes them.
struct MergedShare
{
    std::vector<const char*> atoms;
    std::vector<QHash<QString, QList<Reader::Ref>>> tables;
};

// The tables of the atoms of one share, each made in one go from all its entries; the entries
// are used up.
void mergeShare(std::vector<FileXrefs>& pending, const QStringList& files, MergedShare& out)
{
    sortByAtom(pending);
    const size_t n = pending.size();
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && pending[j].atom == pending[i].atom)
            j++;
        out.atoms.push_back(pending[i].atom);
        out.tables.push_back(refsByFile(pending.data() + i, pending.data() + j, files));
        i = j;
    }
    std::vector<FileXrefs>().swap(pending);
}

// Puts the tables of the shares into 'xrefs', share by share.
void insertShares(Project::Xrefs& xrefs, std::vector<MergedShare>& merged)
{
    size_t atoms = 0;
    for (const MergedShare& m : merged)
        atoms += m.atoms.size();
    xrefs.reserve(xrefs.size() + int(atoms));
    for (MergedShare& m : merged) {
        for (size_t a = 0; a < m.atoms.size(); a++) {
            QHash<QString, QList<Reader::Ref>>& byFile = xrefs[m.atoms[a]];
            if (byFile.isEmpty()) {
                byFile.swap(m.tables[a]);
                continue;
            }
            // files already there keep their occurrences, and this run's follow
            for (auto f = m.tables[a].cbegin(); f != m.tables[a].cend(); ++f)
                byFile[f.key()].append(f.value());
        }
    }
}

// Appends the occurrences of a run to 'xrefs', file by file in the run's order for each
// atom, moving the lists out of the entries. Gathered first and merged one atom at a time,
// as filling every atom's file table a little for each file touches the whole index again
// and again. The shares are taken one after the other by a team of one thread fewer than
// shares and by the calling thread once it has run 'meanwhile'; a merge too small to be
// worth threads is left to the calling thread. The thread that completes the last share
// puts all tables into 'xrefs'. Each atom's table is the same for any number of shares.
void mergeXrefs(Project::Xrefs& xrefs, PendingXrefs& pending, const QStringList& files,
                const std::function<void()>& meanwhile)
{
    const size_t SmallMerge = 16384; // entries
    std::vector<MergedShare> merged(pending.shares());
    std::atomic<size_t> next(0);
    std::atomic<size_t> left(merged.size());
    const auto takeShares = [&] {
        for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < merged.size();
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            mergeShare(pending.share(i), files, merged[i]);
            // the last one sees every other share's tables: each counted down after its own
            if (left.fetch_sub(1, std::memory_order_acq_rel) == 1)
                insertShares(xrefs, merged);
        }
    };
    const size_t helpers = pending.entries() < SmallMerge ? 0 : merged.size() - 1;
    std::vector<std::thread> team;
    team.reserve(helpers);
    for (size_t t = 0; t < helpers; t++)
        team.emplace_back(takeShares);
    meanwhile();
    takeShares();
    for (std::thread& t : team)
        t.join();
}

// Adds a file's properties to the project's, as additional entries.
void mergeProps(Project::Props& target, const Reader::Props& props)
{
    for (auto i = props.cbegin(); i != props.cend(); ++i) {
        QMultiHash<const char*, Reader::Value>& to = target[i.key()];
        const QHash<const char*, Reader::Value>& from = i.value();
        for (auto j = from.cbegin(); j != from.cend(); ++j)
            to.insert(j.key(), j.value());
    }
}

} // namespace

Project::Project() = default;

int Project::jobs() const
{
    if (d_jobs > 0)
        return d_jobs;
    return qBound(1, QThread::idealThreadCount(), maxDefaultJobs);
}

Project::~Project() = default;

void Project::clear()
{
    d_files.clear();
    d_tops.clear();
    d_xrefs.clear();
    d_props.clear();
    d_errors.clear();
    d_syntax.clear();
    d_fileAtoms.clear();
    d_fileOccurrences.clear();
    d_fileProps.clear();
    d_relations.clear();
}

namespace {

// The syntax the file's header names; the device stays where it is.
Syntax syntaxOf(QIODevice& in)
{
    return FileHeader::parse(in.peek(FileHeader::HeadBytes)).syntax();
}

} // namespace

// What the read of one file leaves for the indexes. It is taken from the reader as soon as
// the read is done, so that the reader (its buffers and its own copy of the occurrences)
// can go at once, on the thread that read the file.
struct Project::FileResult
{
    bool opened = false;
    Syntax syntax = Syntax::Interlisp;
    bool ok = false;
    FileError error;
    Value top;
    Reader::Props props;
    QVector<const char*> atoms;  // those with occurrences, in the order of the first one
    QVector<QList<Ref>> refs;    // per atom its occurrences in reading order, until merged
    int occurrences = 0;
    bool analysed = false;       // the relations' analysis made beside the read
    Relations::FileAnalysis analysis;

    // Reads the file of 'in' with the syntax its header names.
    void read(QIODevice* in, const QString& path);
};

void Project::FileResult::read(QIODevice* in, const QString& path)
{
    opened = true;
    syntax = syntaxOf(*in);
    Reader reader;
    ok = reader.read(in, path, syntax);
    if (!ok) {
        error.row = reader.getErrorPos().row();
        error.message = reader.getError();
    }
    top = reader.getTop();
    props = reader.getProps();
    const int n = reader.xrefAtomCount();
    atoms.resize(n);
    refs.resize(n);
    for (int i = 0; i < n; i++) {
        atoms[i] = reader.xrefAtom(i);
        int count = 0;
        const Ref* r = reader.xrefRefs(i, &count);
        refs[i] = Reader::makeRefList(r, count);
        occurrences += count;
    }
}

// Reads one file and keeps what the reader found under its path; the occurrences stay in
// 'result' for the caller.
void Project::readFile(FileResult& result, QIODevice* in, const QString& path, ProjectSink& sink)
{
    sink.parsing(path);
    result.read(in, path);
    keepFile(result, path, sink);
}

// What a read of 'path' found, kept under its path: the syntax, its error (told to the
// sink), its top list with its analysis (made here unless the result has one), its atoms
// and its properties.
void Project::keepFile(FileResult& result, const QString& path, ProjectSink& sink)
{
    if (result.syntax == Syntax::Interlisp)
        d_syntax.remove(path);
    else
        d_syntax.insert(path, result.syntax);
    d_errors.remove(path);
    if (!result.ok) {
        sink.readError(path, result.error.row, result.error.message);
        d_errors.insert(path, result.error);
    }
    d_tops.insert(path, result.top);
    if (result.analysed)
        d_relations.setFile(std::move(result.analysis));
    else
        d_relations.setFile(path, result.top);
    d_fileAtoms.insert(path, result.atoms);
    d_fileOccurrences.insert(path, result.occurrences);
    if (result.props.isEmpty())
        d_fileProps.remove(path);
    else
        d_fileProps.insert(path, result.props);
}

namespace {

// Each thread that allocates gets a heap of its own from the C library, which grows it a few
// pages at a time, each growth a change of the process's memory map that makes every other
// thread wait in its page faults. With a padding as large as such a heap can be (64 MB),
// each heap is made ready whole when it is made, and the threads of a run change the map a
// few dozen times instead of tens of thousands; pages never touched cost no memory.
void growHeapsInLargeSteps()
{
#ifdef __GLIBC__
    static const bool s_done = mallopt(M_TOP_PAD, 64 * 1024 * 1024) != 0;
    Q_UNUSED(s_done);
#endif
}

// The files of a run read by a team of threads, each taking the next file not yet taken,
// while the calling thread takes the results in the order of the files as each is done.
class ParallelRead
{
public:
    ParallelRead(const QStringList& files, int threads) : d_files(files), d_results(size_t(files.size())),
          d_done(size_t(files.size()), 0)
    {
        d_threads.reserve(size_t(threads));
        for (int i = 0; i < threads; i++)
            d_threads.emplace_back([this] { work(); });
    }
    ~ParallelRead()
    {
        for (std::thread& t : d_threads)
            t.join();
    }
    // The result of file f, once a thread has read it.
    Project::FileResult& result(int f)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        d_ready.wait(guard, [this, f] { return d_done[size_t(f)] != 0; });
        return d_results[size_t(f)];
    }

private:
    Q_DISABLE_COPY(ParallelRead)
    void work()
    {
        // the lists and arrays this thread reads come from memory of its own
        const Reader::ThreadMemory memory;
        for (;;) {
            const int f = d_next.fetch_add(1);
            if (f >= d_files.size())
                return;
            Project::FileResult& r = d_results[size_t(f)];
            QFile in(d_files.at(f));
            if (in.open(QIODevice::ReadOnly)) {
                r.read(&in, d_files.at(f));
                r.analysis = Relations::analyse(d_files.at(f), r.top);
                r.analysed = true;
            }
            {
                const std::lock_guard<std::mutex> guard(d_lock);
                d_done[size_t(f)] = 1;
            }
            d_ready.notify_all();
        }
    }

    const QStringList& d_files;
    std::vector<Project::FileResult> d_results; // each written by the thread reading it, then by nobody
    std::atomic<int> d_next { 0 };
    std::mutex d_lock;               // guards d_done
    std::condition_variable d_ready;
    std::vector<char> d_done;        // per file: read
    std::vector<std::thread> d_threads;
};

} // namespace

// Both ways of a run tell the sink the same things in the same order and give the same
// indexes: the files are taken in their order, and each file's occurrences, properties and
// entries are added as they would be by one thread reading them all.
void Project::run(ProjectSink& sink)
{
    QElapsedTimer clock;
    clock.start();
    const QStringList files = d_files;
    clear();
    d_files = files;
    d_relations.setFileOrder(files);

    const int threads = qMin(jobs(), files.size());
    PendingXrefs pending(threads);
    std::vector<FileResult> results(size_t(files.size()));
    // Adds what file f's result holds to the indexes, but for the occurrences, which are
    // moved to 'pending' to be merged at the end.
    auto take = [&](int f) {
        FileResult& r = results[size_t(f)];
        for (int i = 0; i < r.atoms.size(); i++)
            pending.add(FileXrefs { r.atoms.at(i), std::move(r.refs[i]), f });
        r.refs = QVector<QList<Ref>>();
        mergeProps(d_props, r.props);
    };
    if (threads > 1)
        growHeapsInLargeSteps();
    if (threads <= 1) {
        for (int f = 0; f < files.size(); f++) {
            const QString& path = files.at(f);
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly)) {
                sink.cannotOpen(path);
                continue;
            }
            readFile(results[size_t(f)], &in, path, sink);
            take(f);
        }
    } else {
        // No value a thread made is released before they have all ended: until then each
        // one's memory is its own (Reader::ThreadMemory).
        ParallelRead team(files, threads);
        for (int f = 0; f < files.size(); f++) {
            const QString& path = files.at(f);
            FileResult& r = results[size_t(f)];
            r = std::move(team.result(f));
            if (!r.opened) {
                sink.cannotOpen(path);
                continue;
            }
            sink.parsing(path);
            keepFile(r, path, sink);
            take(f);
        }
    }
    mergeXrefs(d_xrefs, pending, files, [&sink] { sink.merging(); });
    results.clear();
    // the forms of the definers the project makes with DEFDEFINER, known once every file is
    d_relations.applyDefiners(d_tops);
    sink.runDone(files.size(), clock.elapsed());
}

bool Project::collectionOrder(const QString& a, const QString& b)
{
    // Collection lists a directory's subdirectories (names in order) before its files.
    const QVector<QStringRef> pa = a.splitRef(QLatin1Char('/'));
    const QVector<QStringRef> pb = b.splitRef(QLatin1Char('/'));
    const int n = qMin(pa.size(), pb.size());
    for (int i = 0; i < n; i++) {
        if (pa.at(i) == pb.at(i))
            continue;
        const bool dirA = i + 1 < pa.size(), dirB = i + 1 < pb.size();
        if (dirA != dirB)
            return dirA;
        return pa.at(i).compare(pb.at(i)) < 0;
    }
    return pa.size() < pb.size();
}

void Project::dropFile(const QString& path)
{
    d_relations.removeFile(path);
    d_tops.remove(path);
    d_errors.remove(path);
    d_syntax.remove(path);
    d_fileOccurrences.remove(path);
    const QVector<const char*> atoms = d_fileAtoms.take(path);
    for (const char* atom : atoms) {
        const auto i = d_xrefs.find(atom);
        if (i == d_xrefs.end())
            continue;
        i.value().remove(path);
        if (i.value().isEmpty())
            d_xrefs.erase(i);
    }
    const Reader::Props props = d_fileProps.take(path);
    rebuildProps(props);
}

// The properties of the given atoms made anew from every file's, in the order of the files,
// as a run would have added them.
void Project::rebuildProps(const Reader::Props& atoms)
{
    for (auto a = atoms.cbegin(); a != atoms.cend(); ++a) {
        QMultiHash<const char*, Value> merged;
        for (const QString& path : qAsConst(d_files)) {
            const auto fp = d_fileProps.constFind(path);
            if (fp == d_fileProps.constEnd())
                continue;
            const auto own = fp.value().constFind(a.key());
            if (own == fp.value().constEnd())
                continue;
            for (auto j = own.value().cbegin(); j != own.value().cend(); ++j)
                merged.insert(j.key(), j.value());
        }
        if (merged.isEmpty())
            d_props.remove(a.key());
        else
            d_props.insert(a.key(), merged);
    }
}

void Project::replaceFrom(QIODevice* in, const QString& path, ProjectSink& sink)
{
    dropFile(path);
    if (!d_files.contains(path)) {
        const auto at = std::lower_bound(d_files.begin(), d_files.end(), path, collectionOrder);
        d_files.insert(at, path);
        d_relations.setFileOrder(d_files);
    }
    FileResult result;
    readFile(result, in, path, sink);
    for (int i = 0; i < result.atoms.size(); i++)
        d_xrefs[result.atoms.at(i)].insert(path, result.refs.at(i));
    rebuildProps(result.props);
    d_relations.applyDefiners(d_tops);
}

bool Project::replaceFile(const QString& path, ProjectSink& sink)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        sink.cannotOpen(path);
        dropFile(path);
        d_relations.applyDefiners(d_tops);
        return false;
    }
    replaceFrom(&in, path, sink);
    return true;
}

void Project::replaceFile(const QString& path, const QByteArray& text, ProjectSink& sink)
{
    QBuffer in;
    in.setData(text);
    in.open(QIODevice::ReadOnly);
    replaceFrom(&in, path, sink);
}

void Project::removeFile(const QString& path)
{
    dropFile(path);
    d_files.removeAll(path);
    d_relations.applyDefiners(d_tops);
}

QPair<Reader::List*, int> Project::findListAt(const QString& path, quint32 row, quint32 col) const
{
    const auto top = d_tops.constFind(path);
    if (top == d_tops.constEnd())
        return qMakePair(static_cast<Reader::List*>(nullptr), -1);
    return Lisp::findListAt(top.value(), row, col);
}

} // namespace Lisp
