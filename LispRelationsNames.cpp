#include "LispRelationsNames.h"

#include "LispLexer.h"
#include "LispRelations.h"

#include <vector>

namespace Lisp
{
namespace Rel
{

namespace
{

const char* intern(const char* s, int len)
{
    return Lexer::getSymbol(QByteArray(s, len)).constData();
}

// The package prefixes folded: Medley reads IL: and INTERLISP: as the Interlisp package a
// source is read in, and the Common Lisp symbols its files name as CL:X (CL:DEFUN, CL:LET)
// are the same ones other files write without the prefix.
int packagePrefix(const char* s)
{
    static const char* const prefixes[] = { "IL:", "INTERLISP:", "CL:", "LISP:" };
    for (const char* p : prefixes) {
        const size_t n = std::strlen(p);
        if (std::strncmp(s, p, n) == 0) {
            const size_t more = s[n] == ':' ? 1 : 0; // CL::INTERNAL
            return s[n + more] ? int(n + more) : 0;
        }
    }
    return 0;
}

// Atoms with a mark or a package prefix, each with its AtomInfo: open addressing on the
// atoms' addresses, at most half full.
class MarkedAtoms
{
public:
    MarkedAtoms() : d_slots(256, Slot { nullptr, AtomInfo { nullptr, NoMark } }) {}

    const AtomInfo* find(const char* a) const
    {
        const size_t mask = d_slots.size() - 1;
        for (size_t k = hashOf(a) & mask;; k = (k + 1) & mask) {
            const Slot& e = d_slots[k];
            if (e.atom == a)
                return &e.info;
            if (!e.atom)
                return nullptr;
        }
    }

    // Adds an atom not yet in the table.
    void insert(const char* a, AtomInfo info)
    {
        if ((d_count + 1) * 2 > d_slots.size())
            grow();
        place(a, info);
        d_count++;
    }

private:
    struct Slot
    {
        const char* atom;
        AtomInfo info;
    };
    std::vector<Slot> d_slots; // a power of two
    size_t d_count = 0;

    static size_t hashOf(const char* a) { return size_t((quint64(quintptr(a)) * 0x9E3779B97F4A7C15ull) >> 32); }

    void place(const char* a, AtomInfo info)
    {
        const size_t mask = d_slots.size() - 1;
        size_t k = hashOf(a) & mask;
        while (d_slots[k].atom)
            k = (k + 1) & mask;
        d_slots[k] = Slot { a, info };
    }

    void grow()
    {
        std::vector<Slot> old(d_slots.size() * 2, Slot { nullptr, AtomInfo { nullptr, NoMark } });
        old.swap(d_slots);
        for (const Slot& e : old)
            if (e.atom)
                place(e.atom, e.info);
    }
};

} // namespace

AtomInfo classifyMarked(const char* atom)
{
    AtomInfo info { atom, NoMark };
    const char c = atom[0];
    // One table per thread, so that the files of a run can be analysed on several threads
    // at once; an atom's entry is the same in each.
    static thread_local MarkedAtoms s_cache;
    if (const AtomInfo* hit = s_cache.find(atom))
        return *hit;
    const char* s = atom;
    if (c == '\'') {
        info.mark = QuoteMark;
        s += 1;
    } else if (c == '#' && s[1] == '\'') {
        info.mark = FunctionMark;
        s += 2;
    } else if (c == '`') {
        info.mark = BackquoteMark;
        s += 1;
    } else if (c == ',') {
        info.mark = CommaMark;
        s += s[1] == '@' ? 2 : 1;
    }
    s += packagePrefix(s);
    if (!*s)
        info.name = info.mark == NoMark ? atom : nullptr;
    else if (s != atom)
        info.name = intern(s, int(std::strlen(s)));
    s_cache.insert(atom, info);
    return info;
}

} // namespace Rel

const char* canonicalAtom(const char* atom)
{
    if (!atom || !*atom)
        return atom;
    const Rel::AtomInfo info = Rel::classify(atom);
    return info.name ? info.name : atom;
}

const char* canonicalAtom(const QByteArray& name)
{
    if (name.isEmpty())
        return nullptr;
    return canonicalAtom(Lexer::getSymbol(name).constData());
}

} // namespace Lisp
