#ifndef LISPCHECKFACTS_H
#define LISPCHECKFACTS_H

// What the checks need to know of one file, made from its forms and its relations alone:
// the calls, the free uses, the bindings nothing in their scope uses, and the names the
// file makes known. The project-wide judgement (LispChecks) joins them.

#include "LispReader.h"
#include "LispRelations.h"

#include <QSet>
#include <QVector>

namespace Lisp
{
    struct CheckFacts
    {
        // An occurrence of an atom inside a definition ('in' null at top level).
        // Tens of thousands per project, kept for the re-check after a change: 32 bytes.
        struct Site
        {
            const char* atom;
            const char* in;         // the enclosing definition's name
            RowCol pos;
            int gateFrom = 0;       // into gates
            quint16 len;
            quint16 gateCount = 0;
            qint16 args = -1;       // a call's number of arguments; -1 for an indirect one
            bool set;               // a free setting rather than a use
            DefKind inKind;

            static Site make(const char* atom, RowCol pos, quint16 len, bool set, const char* in, DefKind inKind,
                             int args = -1)
            {
                Site s;
                s.atom = atom;
                s.in = in;
                s.pos = pos;
                s.len = len;
                s.args = qint16(qBound(-1, args, 0x7fff));
                s.set = set;
                s.inKind = inKind;
                return s;
            }
        };
        static_assert(sizeof(Site) == 32, "a site packs into 32 bytes");
        struct Local
        {
            int category;
            const char* atom;
            RowCol pos;
            quint16 len;
            QString sentence;
        };
        struct Def
        {
            const char* atom;
            DefKind kind;
            RowCol pos;
            quint16 len;
            quint8 shape, minArgs, maxArgs; // the argument list's (Definition)
            bool operator==(const Def& o) const
            {
                return atom == o.atom && kind == o.kind && pos == o.pos && shape == o.shape && minArgs == o.minArgs
                       && maxArgs == o.maxArgs;
            }
        };

        QVector<Site> calls;          // every call
        QVector<Site> freeRefs;       // free uses and settings inside definitions
        QVector<Site> unusedBindings; // bound by PROG, LET, RESETVARS, an inner LAMBDA; unused in scope
        QVector<Def> defs;            // the file's definitions
        QVector<Local> local;         // the file against its own commands
        QVector<const char*> gates;   // the calls' and free references' gates
        // a DEFINEQ seems to define a special form: the file was read out of its frame (a
        // stray bracket), its definitions are not what its author wrote
        bool outOfFrame = false;

        // Atom sets, each sorted by address and without repeats.
        typedef QVector<const char*> Atoms;
        Atoms functions;  // defined as functions here (definitions, MOVD, PUTD ...)
        Atoms globals;    // variables defined or declared here, or set at top level
        Atoms bound;      // bound anywhere here
        Atoms freeUsed;   // used or set freely here
        Atoms refs;       // every atom the lists above name
        Atoms localFunctions; // of FLET, LABELS and MACROLET forms here

        // True when the sorted set holds the atom.
        static bool holds(const Atoms& set, const char* atom);

        // The facts of one file of the project. Any thread may make them, several at once.
        static CheckFacts make(const QString& file, const Reader::Value& top, const Relations& relations);
    };

    // True for the kinds of definition a call can reach.
    bool isFunctionKind(DefKind kind);
}

#endif // LISPCHECKFACTS_H
