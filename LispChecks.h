#ifndef LISPCHECKS_H
#define LISPCHECKS_H

// Checks over a project's relations: calls that go nowhere, definitions bound for nothing,
// variables used but never made, names defined twice. Engine only (Qt Core).

#include "LispRowCol.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace Lisp
{
    class Project;
    struct CheckFacts;

    enum class Severity : quint8 { Error, Warning, Information };
    // "error" "warning" "information"
    const char* severityName(Severity);

    // One finding: the place of the occurrence it is about, its category (a row of
    // Checks::categories()), and a sentence that begins with the name.
    struct Finding
    {
        QString file;
        RowCol pos;
        quint16 len = 0;
        quint8 category = 0;
        Severity severity = Severity::Warning;
        const char* atom = nullptr;   // the canonical atom the sentence is about
        QString message;

        bool operator==(const Finding& o) const
        {
            return file == o.file && pos == o.pos && category == o.category && atom == o.atom && message == o.message;
        }
    };

    // Names made known by other sources than the project's (a larger tree the project is a
    // part of): functions for undefined-function, variables for free-unbound.
    struct KnownNames
    {
        QSet<const char*> functions;
        QSet<const char*> variables;
        QSet<const char*> quoting;   // macros and NLAMBDAs: their arguments may be data
        bool isEmpty() const { return functions.isEmpty() && variables.isEmpty(); }
        void unite(const KnownNames& o)
        {
            functions.unite(o.functions);
            variables.unite(o.variables);
            quoting.unite(o.quoting);
        }
    };

    // The checks of a project, kept from one call of run to the next; update brings them in
    // line after one file was replaced or removed, judging again only the files whose
    // findings the change can touch.
    //
    // Threads: run and update only read the project; run spreads the files over its jobs.
    class Checks
    {
    public:
        enum Category : quint8 {
            UndefinedFunction, NotInCommands, ListedNotDefined, DefinedAgain, BoundUnused, FreeUnbound,
            ArgumentCount, CategoryCount
        };
        struct Row
        {
            const char* name;
            Severity severity;
            const char* description;
        };
        // One row per category, in the order of Category.
        static const Row& row(int category);
        // The category named, or -1.
        static int categoryFromName(const QByteArray& name);
        // The categories' names, comma-separated ("undefined-function,...").
        static QString categoryNames();
        // Which checks this build makes (the others have no rule yet).
        static bool implemented(int category);

        Checks();
        ~Checks();

        // The system sources' names; they count as known from the next run or update on.
        void setKnown(const KnownNames& known) { d_known = known; }
        const KnownNames& known() const { return d_known; }

        // Every file of the project checked anew, the files' own work on 'jobs' threads
        // (0: as many as the project reads with), then the joins over the project.
        void run(const Project& project, int jobs = 0);
        // After project.replaceFile(file) or removeFile(file): the file's facts made again and
        // the files whose findings can change judged again. Gives the files whose findings
        // changed.
        QStringList update(const Project& project, const QString& file);
        void clear();

        // All findings, files in project order, each in source order.
        QVector<Finding> findings() const;
        const QVector<Finding>& fileFindings(const QString& file) const;
        QVector<Finding> atomFindings(const char* atom) const;
        int count(int category) const;
        // The files with findings, in project order.
        QStringList files() const;

        // The names a project makes known, as system sources for another project.
        static KnownNames knownNames(const Project& project, int jobs = 0);
        // Reads the directories as one project (nothing shown, nothing kept but the names),
        // once per set of directories in the process.
        static KnownNames systemSources(const QStringList& dirs, int jobs = 0);

    private:
        Q_DISABLE_COPY(Checks)
        struct Totals;
        QVector<Finding> judged(const Project& project, const QString& file) const;

        KnownNames d_known;
        QHash<QString, std::shared_ptr<CheckFacts>> d_facts;
        QHash<QString, QVector<Finding>> d_findings;
        std::unique_ptr<Totals> d_totals;
        QStringList d_order;
        QVector<Finding> d_none;
    };
}

#endif // LISPCHECKS_H
