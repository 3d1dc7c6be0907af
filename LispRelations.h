#ifndef LISPRELATIONS_H
#define LISPRELATIONS_H

#include "LispReader.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QVector>

#include <utility>

namespace Lisp
{
    // What an atom occurrence means where it stands, found by a pass over a file's forms
    // after it was read (the reader's positional kinds stay as they are).
    enum class Relation : quint8 { Defines, Calls, Binds, Sets, Uses, Quotes, Other };
    enum { RelationCount = 7 };
    enum class DefKind : quint8 {
        None, Function, Macro, Variable, Record, Field, Property,
        Condition,   // DEFINE-CONDITION
        SetfMethod,  // DEFSETF, DEFINE-SETF-METHOD: the named accessor's
        SpecialForm, // DEFINE-SPECIAL-FORM
        Command,     // DEFCOMMAND: a command of the executive
        Optimizer,   // DEFOPTIMIZER: the named function's
        Type,        // DEFTYPE
        Definer,     // DEFDEFINER: a head that defines its second element
        Other        // made by a definer whose type is none of the above
    };
    enum { DefKindCount = 15 };

    // "defines" "calls" "binds" "sets" "uses" "quotes" "other"
    const char* relationName(Relation);
    // "" "function" "macro" "variable" "record" "field" "property" "condition" "setf method"
    // "special form" "command" "optimizer" "type" "definer" "definition"
    const char* defKindName(DefKind);

    // The interned name an atom is compared by: the name without the package prefix IL:,
    // INTERLISP:, CL: or LISP: (with one colon or two), which name the packages an
    // Interlisp source shares its symbols with, and without a quote mark written on it
    // ('FOO, #'FOO, `FOO, ,FOO and ,@FOO are FOO), so that an atom under the cursor finds
    // its relations. Any other name (a mark alone too), a null or an empty one is given
    // back as it is. Cheap after the first call for an atom.
    const char* canonicalAtom(const char* atom);
    // The interned, canonical atom for a name given as text (a query, a command line).
    const char* canonicalAtom(const QByteArray& name);

    // The number of arguments a call of a definition may have. judged is false where the
    // definition takes whatever it is given (NLAMBDA, no-spread, Interlisp macros) or
    // where it is not a function; max -1 has no upper bound.
    struct Arity
    {
        bool judged = false;
        int min = 0;
        int max = -1;
        bool accepts(int n) const { return !judged || (n >= min && (max < 0 || n <= max)); }
    };

    // One definition, in source order within its file.
    struct Definition
    {
        const char* name = nullptr;   // the interned atom, package prefix dropped
        DefKind kind = DefKind::None;
        QString file;
        RowCol pos;                   // the name's occurrence (its token as written)
        quint16 len = 0;
        RowCol formStart, formEnd;    // the extent of the defining form
        const Definition* outer = nullptr; // a field's record; else null
        // What the face of the definition is made from (LispFace): the argument list or a
        // variable's value form (for an argument list its first and last character; for a
        // value its first and the bound before which it ends), and the first body form,
        // where a comment or doc string before it is looked for.
        RowCol argsStart, argsEnd, bodyStart;
        quint8 shape = 0;             // LambdaShape
        quint8 minArgs = 0;
        quint8 maxArgs = 0;           // NoMaxArgs: no upper bound
        enum { NoMaxArgs = 255 };

        // The arity of a call, from the shape and the argument list.
        Arity arity() const;
    };

    // One atom occurrence with its meaning. pos and len are those of the token as written,
    // so for 'BAR or #'FOO or CL:FOO they take in the quote or the prefix; atom is the
    // name proper (BAR, FOO).
    struct Occurrence
    {
        const char* atom = nullptr;
        QString file;
        RowCol pos;
        quint16 len = 0;
        Relation rel = Relation::Other;
        bool free = false;            // Uses/Sets: no enclosing form binds it
        bool indirect = false;        // Calls through FUNCTION or #'
        const Definition* enclosing = nullptr; // null at top level; for a call, the caller
    };

    // A caller of an atom, with the places where it calls it; caller null for calls at top
    // level.
    struct Caller
    {
        const Definition* caller = nullptr;
        QVector<Occurrence> sites;
    };

    // The relations of a project's files. Owned by Lisp::Project and kept in step with its
    // run, replaceFile and removeFile. Pointers to a file's definitions stay valid until that
    // file is replaced or removed, or the next run.
    //
    // Threads: setFile interns names in the lexer's process-wide symbol table and keeps a
    // process-wide table of the names with a mark or a package prefix, so it is bound by
    // the reader's rule (one reading thread in the process); the queries only read.
    //
    // Every call that takes an atom takes it as the reader interned it, with or without a
    // package prefix (it is made canonical first).
    class Relations
    {
    public:
        Relations();
        ~Relations();

        // Analyses one file's top list (the reader's getTop()) and replaces the file's
        // entries.
        void setFile(const QString& file, const Reader::Value& top);

        // The same in two steps: the analysis of a file alone, which any thread may make
        // (several at once, each of other files, on the thread that made the top list or
        // after it), and its taking in, which replaces the file's entries.
        class FileAnalysis
        {
        public:
            FileAnalysis() = default;
            FileAnalysis(FileAnalysis&& other) noexcept : d(other.d) { other.d = nullptr; }
            FileAnalysis& operator=(FileAnalysis&& other) noexcept { std::swap(d, other.d); return *this; }
            ~FileAnalysis();
        private:
            Q_DISABLE_COPY(FileAnalysis)
            friend class Relations;
            struct FileData* d = nullptr;
        };
        static FileAnalysis analyse(const QString& file, const Reader::Value& top);
        void setFile(FileAnalysis&& analysis);

        // Whether the analysis reads a form headed by 'atom' by a template of its own (SETQ,
        // COND, PROG, QUOTE, FUNCTION, APPLY, the definers, the iterative statement's heads
        // ...) rather than as a plain call. 'atom' as the reader interned it, with or without
        // a package prefix. The heads that a project's DEFDEFINER forms make definers are not
        // counted. Any thread may ask.
        static bool isSpecialForm(const char* atom);

        // The heads that the project's own DEFDEFINER forms make definers of, each with the
        // kind of what a top-level form with that head defines (its second element, or the
        // first element of a list there). The first file in project order that makes one
        // decides its kind.
        typedef QHash<const char*, DefKind> Definers;
        Definers definers() const;
        // The analysis of a file that knows the project's definers.
        static FileAnalysis analyse(const QString& file, const Reader::Value& top, const Definers& definers);
        // Analyses again, with definers(), each file whose top-level forms have a head that
        // definers() gives another meaning than the file's analysis took; tops holds the top
        // list of every file (the project's). Cheap when nothing changed: a file's analysis
        // keeps the heads of its top-level forms that no table knows. Gives the number of
        // files analysed again.
        int applyDefiners(const QMap<QString, Reader::Value>& tops);
        void removeFile(const QString& file);
        void clear();
        // Sets the order of the files (the project's files()); files not named go last.
        void setFileOrder(const QStringList& files);

        // The file's definitions in source order (the outline); empty for an unknown file.
        const QVector<Definition>& fileDefinitions(const QString& file) const;
        // The file's storage as the analysis made it (LispRelationsData.h), for passes of the
        // engine over every occurrence of a file; null for an unknown file.
        const struct FileData* fileData(const QString& file) const;
        // The file's occurrences in source order.
        QVector<Occurrence> fileOccurrences(const QString& file) const;
        // Every definition of the atom, files in project order, each in source order.
        QVector<const Definition*> definitions(const char* atom) const;
        QVector<const Definition*> definitions(const char* atom, DefKind kind) const;
        // All occurrences of the atom, any relation, files in project order.
        QVector<Occurrence> occurrences(const char* atom) const;
        QVector<Occurrence> occurrences(const char* atom, Relation r) const;
        // The number of occurrences of the atom with the relation, without making them.
        int count(const char* atom, Relation r) const;
        // Who calls the atom: one entry per calling definition (and one for calls at top
        // level), in order of the first site.
        QVector<Caller> callers(const char* atom) const;
        // What the atom's definitions (functions and macros) call, each callee once, in
        // order of the first call.
        QVector<const char*> callees(const char* atom) const;
        // The calls made inside the atom's function and macro definitions.
        QVector<Occurrence> calls(const char* atom) const;
        QVector<Occurrence> binders(const char* atom) const { return occurrences(atom, Relation::Binds); }
        QVector<Occurrence> setters(const char* atom) const { return occurrences(atom, Relation::Sets); }
        // The reads of the atom's value where no enclosing form binds it.
        QVector<Occurrence> usesFreely(const char* atom) const;
        // The sets of the atom where no enclosing form binds it.
        QVector<Occurrence> setsFreely(const char* atom) const;
        // Call paths from 'from' to 'to', each starting with from and ending with to, at
        // most maxDepth calls long; no path passes an atom twice, so recursion ends them.
        // With a null 'to', every path from 'from' down to maxDepth calls (each ends where
        // it would loop, at a function that calls nothing known, or at the depth).
        // At most 'limit' paths are given.
        QVector<QVector<const char*>> paths(const char* from, const char* to, int maxDepth, int limit = 10000) const;
        // The same with the work bounded: the search ends after maxSteps steps (atoms put
        // on a path), and says whether it was cut, by the steps or by the limit on paths.
        // With a target, a step is taken only where the target is still within reach of
        // the calls left. Any search on a tree of Medley's size ends within a second.
        struct PathSearch
        {
            QVector<QVector<const char*>> paths;
            bool cut = false;  // more paths may exist than were given
            qint64 steps = 0;
        };
        enum : qint64 { DefaultPathSteps = 2000000 };
        PathSearch searchPaths(const char* from, const char* to, int maxDepth, int limit = 10000,
                               qint64 maxSteps = DefaultPathSteps) const;
        // Every atom with a definition, in order of the first definition.
        QVector<const char*> definedAtoms() const;
        // The innermost definition whose form holds the position, or null.
        const Definition* enclosingAt(const QString& file, RowCol pos) const;

        // Counts over the whole project.
        int relationCount(Relation r) const;
        int definitionCount(DefKind k) const;
        // Bytes held by the analysis (an estimate from the containers' sizes).
        qint64 memoryUsed() const;

        struct Data;

    private:
        Q_DISABLE_COPY(Relations)
        Data* d;
    };
}

#endif // LISPRELATIONS_H
