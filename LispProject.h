#ifndef LISPPROJECT_H
#define LISPPROJECT_H

#include "LispErrorPlace.h"
#include "LispDisposal.h"
#include "LispReader.h"
#include "LispRelations.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class QDir;

// Every directory below 'dir' first (depth first, names in order), then the source files
// of 'dir' itself, except "*.dump": files whose first bytes read "(FILECREATED", or a
// DEFINE-FILE-INFO header and then a FILECREATED form, but no compiled file
// (Lisp::FileHeader).
// Each real directory is visited once, so a link back to an ancestor cannot recurse.
QStringList collectFiles(const QDir& dir);
namespace Lisp { class ProjectSink; }
// The same, telling 'sink' of every file that is not a source, in the same order. The files'
// first bytes are looked at on 'jobs' threads (0: as many as a run takes by default).
QStringList collectFiles(const QDir& dir, Lisp::ProjectSink& sink, int jobs = 0);
// Whether collection takes the file at 'path' as a source, asked anew (a file that changed
// may have become one or stopped being one).
bool isSourceFile(const QString& path);
// File bytes as shown: CR, LF and CR LF each become one LF, "_" and "^" the Xerox arrows,
// other non-printable bytes are dropped (a space stands in for one escaped by "%").
QString decode(const QByteArray& bytes);
// A display name: the text before the last "!", or the whole text without one.
QString cutAtLastBang(const QString& name);

namespace Lisp
{
    // The name an atom has in the sources for a name as decode shows it: the two arrows
    // stand for the underscore and the caret (a name read from a file never holds them).
    QByteArray atomNameFromDisplay(const QString& text);

    // The word for an occurrence's kind (use, call, func, param, local, lhs); "?" for a
    // value outside the known kinds.
    const char* refKindName(quint8 kind);

    // The innermost list of the forms in 'top' (a file's top list) holding (row, col), both
    // 1-based, and the index of the atom element there (-1 when the point is on no atom).
    QPair<Reader::List*, int> findListAt(const Reader::Value& top, quint32 row, quint32 col);

    // What a parsing run reports, in the order it happens. The default of each call does
    // nothing.
    class ProjectSink
    {
    public:
        virtual ~ProjectSink();
        virtual void notSource(const QString& path);
        // Collection: a file that cannot be opened, so not told apart as a source or not.
        virtual void unreadable(const QString& path);
        virtual void cannotOpen(const QString& path);
        virtual void parsing(const QString& path);
        virtual void readError(const QString& path, quint32 row, const QString& message);
        // Every file is read and told of; the occurrences are merged into the index now,
        // on other threads while this call runs when the run has several. The symbol table
        // holds every atom of the run; the project must not be used until the run returns.
        virtual void merging();
        virtual void runDone(int files, qint64 ms);
    };

    // The Message Log lines of a run, through Qt's message functions.
    class LogSink : public ProjectSink
    {
    public:
        void notSource(const QString& path) override;
        void cannotOpen(const QString& path) override;
        void parsing(const QString& path) override;
        void readError(const QString& path, quint32 row, const QString& message) override;
        void runDone(int files, qint64 ms) override;
    };

    // A project's sources read into indexes: the top list of each file, every occurrence
    // of every atom by file, and the properties PUTPROPS and PUTPROP set. A run reads all
    // files anew; replaceFile and removeFile change the entries of one file in every index.
    //
    // Threads: nothing here touches widgets, so every call may run outside the GUI thread.
    // A run reads its files on jobs() threads of its own and returns when all are done; the
    // sink is called on the calling thread only. Only one thread at a time may read (run,
    // replaceFile) in the whole process, and the indexes must not be read while a call
    // changes them.
    class Project
    {
    public:
        typedef Reader::Value Value;
        typedef Reader::Ref Ref;
        typedef QMap<QString, Value> Tops;
        typedef QHash<const char*, QHash<QString, QList<Ref>>> Xrefs;
        // atom -> property name -> value; a property set in several files keeps each setting
        typedef QHash<const char*, QMultiHash<const char*, Value>> Props;

        // A file's read error; row 0 and an empty message when the file read cleanly.
        struct FileError
        {
            quint32 row = 0;
            QString message;
            RowCol pos;         // where the reader stopped
            ErrorPlace likely;  // where the mistake probably is
            bool isError() const { return !message.isEmpty(); }
            // The message with the likely place of the mistake.
            QString describe() const { return describeError(message, likely); }
            // The place to show: the likely one, else the error's own.
            RowCol place() const { return likely.isValid() ? likely.pos : pos.isValid() ? pos : RowCol(qMax(row, 1u), 1); }
        };

        Project();
        ~Project();

        // The files of the project, in parsing order (as collectFiles gives them).
        void setFiles(const QStringList& files) { d_files = files; }
        const QStringList& files() const { return d_files; }

        // The threads a run reads files on: 0 (the default) for as many as the machine has
        // cores, at most maxDefaultJobs; 1 reads every file on the calling thread.
        static constexpr int maxDefaultJobs = 8;
        void setJobs(int jobs) { d_jobs = qMax(0, jobs); }
        // The number a run uses.
        int jobs() const;

        // Called with the bytes of each file a run or replaceFile reads, on the thread that
        // read them, just after; in a run on several threads, by several at once (each for
        // other files), and before the run returns.
        typedef std::function<void(const QString& path, const QByteArray& bytes)> ReadHook;
        void setReadHook(ReadHook hook) { d_readHook = std::move(hook); }

        // Reads every file in order and replaces all indexes.
        void run(ProjectSink& sink);
        // Re-reads one file from disk and replaces its entries; a path not yet in files()
        // is added where collection would place it. False when it cannot be opened (its
        // entries are then removed, the file stays listed).
        bool replaceFile(const QString& path, ProjectSink& sink);
        // The same from a text held elsewhere (an editor's buffer) instead of the file.
        void replaceFile(const QString& path, const QByteArray& text, ProjectSink& sink);
        // Drops the file from files() and every index.
        void removeFile(const QString& path);
        // Releases all indexes and forgets the files.
        void clear();
        // The same, but the indexes are moved into an item that releases them when it is
        // destroyed, on any thread (a Disposal's), while this thread reads again: the pools
        // their values were made in are held by the item until then (Reader::MemoryHold).
        // Nothing else may hold values of the indexes then.
        std::unique_ptr<Disposal::Item> takeContents();

        const Tops& tops() const { return d_tops; }
        const Xrefs& xrefs() const { return d_xrefs; }
        const Props& props() const { return d_props; }
        // What the atoms of every file mean: definitions, calls, bindings, settings, uses.
        const Relations& relations() const { return *d_relations; }
        FileError error(const QString& path) const { return d_errors.value(path); }
        // The syntax the file was read with, as its header names it.
        Syntax syntax(const QString& path) const { return d_syntax.value(path, Syntax::Interlisp); }
        const QMap<QString, FileError>& errors() const { return d_errors; }

        // The atoms that occur in the file, in the order of their first occurrence.
        QVector<const char*> fileAtoms(const QString& path) const { return d_fileAtoms.value(path); }
        // The number of atom occurrences in the file (0 for a file not read).
        int fileOccurrenceCount(const QString& path) const { return d_fileOccurrences.value(path); }

        QPair<Reader::List*, int> findListAt(const QString& path, quint32 row, quint32 col) const;

        // True when 'a' comes before 'b' in the order of collectFiles.
        static bool collectionOrder(const QString& a, const QString& b);

        // What the read of one file leaves for the indexes (made and used in the run only).
        struct FileResult;

    private:
        Q_DISABLE_COPY(Project)
        void readFile(FileResult& result, const QByteArray& bytes, const QString& path, ProjectSink& sink);
        void keepFile(FileResult& result, const QString& path, ProjectSink& sink);
        void replaceFrom(const QByteArray& bytes, const QString& path, ProjectSink& sink);
        void dropFile(const QString& path);
        void rebuildProps(const Reader::Props& atoms);

        QStringList d_files;
        int d_jobs = 0;
        ReadHook d_readHook;
        Tops d_tops;
        Xrefs d_xrefs;
        Props d_props;
        QMap<QString, FileError> d_errors;
        QHash<QString, Syntax> d_syntax; // files read with another syntax than Interlisp
        // Per file: the atoms that have occurrences in it and the properties it set, so
        // that its entries can be taken out again
        QHash<QString, QVector<const char*>> d_fileAtoms;
        QHash<QString, int> d_fileOccurrences;
        QHash<QString, Reader::Props> d_fileProps;
        std::unique_ptr<Relations> d_relations; // never null
    };

    // Ends a project at the end of a process: the operating system frees the memory of a
    // process at once, where releasing an index node by node takes longer than reading it
    // did, so the project is left as it is; builds that look for leaks release it.
    void endWithProcess(std::unique_ptr<Project> project);
}

#endif // LISPPROJECT_H
