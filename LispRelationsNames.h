#ifndef LISPRELATIONSNAMES_H
#define LISPRELATIONSNAMES_H

// How the relations compare atoms: a quote mark written on an atom ('FOO, #'FOO, `FOO,
// ,FOO) and the package prefixes a source shares its symbols with (IL:, INTERLISP:, CL:,
// LISP:) are taken off, so that every spelling of a name meets the others. Private to the
// relations' units.

#include <QtGlobal>

#include <cstring>

namespace Lisp
{
namespace Rel
{

// What the first characters of an atom say before its name proper.
enum Mark : quint8 { NoMark, QuoteMark, FunctionMark, BackquoteMark, CommaMark };

struct AtomInfo
{
    const char* name; // canonical; null for an atom that is only a mark ("'", "#'", ...)
    Mark mark;
};

// The mark and prefix of an atom that may have either, remembered per atom (one table per
// thread).
AtomInfo classifyMarked(const char* atom);

// Most atoms carry neither a mark nor a package prefix; their first bytes tell.
Q_ALWAYS_INLINE AtomInfo classify(const char* atom)
{
    switch (atom[0]) {
    case '\'':
    case '#':
    case '`':
    case ',':
        return classifyMarked(atom);
    case 'C':
    case 'I':
    case 'L':
        if ((atom[1] == 'L' && atom[2] == ':')
                || (atom[0] == 'L' && atom[1] == 'I' && atom[2] == 'S' && atom[3] == 'P' && atom[4] == ':')
                || (atom[0] == 'I' && atom[1] == 'N' && atom[2] == 'T' && std::strncmp(atom, "INTERLISP:", 10) == 0))
            return classifyMarked(atom);
        return AtomInfo { atom, NoMark };
    default:
        return AtomInfo { atom, NoMark };
    }
}

} // namespace Rel
} // namespace Lisp

#endif // LISPRELATIONSNAMES_H
