#ifndef LISPRELATIONSDATA_H
#define LISPRELATIONSDATA_H

// How the relations hold a file's occurrences and definitions, and the project's: the
// storage the analysis fills and the queries read. Private to the relations' units.

#include "LispRelations.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QVector>

#include <algorithm>

namespace Lisp
{
namespace Rel
{

// The atom's length in the source: the reader's own measure, one escape character
// before each delimiter in the name.
inline int sourceLength(const char* name)
{
    // bit c set for the delimiters below 64 (white space, '(', ')', '"'); '[' and ']'
    // apart
    const quint64 low = (1ull << ' ') | (1ull << '(') | (1ull << ')') | (1ull << '"') | (0x1Full << 9);
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const unsigned c = *p;
        n += 1 + int(c < 64 ? (low >> c) & 1 : (c == '[' || c == ']'));
    }
    return n;
}

enum OccFlag : quint8 { FreeFlag = 1, IndirectFlag = 2 };

// The relation, the flags, the token's length and the enclosing definition of an
// occurrence in one word, written at once.
struct OccBits
{
    enum { NoDefinition = 0x7FFFF };
    // bits 0-2 the relation, 3-4 the flags, 5-12 the token's length when it differs from
    // the name's (a mark, a prefix; at most 255; 0 for the name's own, measured when
    // asked), 13-31 the index of the enclosing definition in the file, NoDefinition at top
    // level (a file has fewer definitions than rows)
    quint32 bits;

    static quint32 pack(Relation rel, quint8 flags, int len, int definition)
    {
        const quint32 def = definition >= 0 && definition < NoDefinition ? quint32(definition) : quint32(NoDefinition);
        return quint32(rel) | quint32(flags) << 3 | quint32(qMin(len, 255)) << 5 | def << 13;
    }
    Relation rel() const { return Relation(bits & 7); }
    quint8 flags() const { return quint8(bits >> 3 & 3); }
    quint16 len() const { return quint16(bits >> 5 & 0xFF); }
    int enclosing() const { return int(bits >> 13) == NoDefinition ? -1 : int(bits >> 13); }
};

// A position as one number in the order of RowCol's operator<: the row above the column.
inline quint32 positionKey(RowCol p)
{
    return quint32(p.row()) << RowCol::ColBits | p.col();
}

// An occurrence as a file keeps it, 8 bytes, as a project holds them by the million: the
// atom is that of the group it is stored in.
struct Occ : OccBits
{
    RowCol pos;
};

} // namespace Rel

// One file's definitions and occurrences, as the analysis makes them.
struct FileData
{
    QString file;
    int order = 0;
    QVector<Definition> defs;
    QVector<QPair<int, int>> defRange; // each definition's occurrences, a range of the source order
    // The occurrences grouped by atom, each group in source order: group g holds
    // occs[starts[g]] up to occs[starts[g + 1]] (excluded), all of atoms[g]. The groups are
    // in the order of the atoms' addresses, so that find() is a binary search.
    QVector<Rel::Occ> occs;
    QVector<const char*> atoms;
    QVector<int> starts;               // atoms.size() + 1 entries
    // The occurrences in source order, as indexes into occs: in 16 bits for a file of at
    // most 65536 occurrences (nearly every file), else in 32 bits; the other one empty.
    QVector<quint16> shortOrder;
    QVector<int> longOrder;
    int relCount[RelationCount] = {};
    // The definers the file's DEFDEFINER forms make, in source order.
    QVector<QPair<const char*, DefKind>> madeDefiners;
    // The heads of the file's top-level forms that no table knows (each once, by address),
    // and those of them the analysis took as the project's definers, with their kinds.
    QVector<const char*> topHeads;
    QVector<QPair<const char*, DefKind>> appliedDefiners;

    enum { ShortOrderLimit = 0x10000 };

    static bool atomBefore(const char* a, const char* b) { return quintptr(a) < quintptr(b); }

    // The index into occs of the i-th occurrence in source order.
    int sourceAt(int i) const { return occs.size() <= ShortOrderLimit ? shortOrder.at(i) : longOrder.at(i); }

    // The index of the atom's group, or -1.
    int find(const char* a) const
    {
        const auto i = std::lower_bound(atoms.cbegin(), atoms.cend(), a, atomBefore);
        return i != atoms.cend() && *i == a ? int(i - atoms.cbegin()) : -1;
    }

    // The atom of occs[k].
    const char* atomOf(int k) const
    {
        const auto g = std::upper_bound(starts.cbegin(), starts.cend(), k) - starts.cbegin() - 1;
        return atoms.at(int(g));
    }
};

// The files of a project and the definitions of every name.
struct Relations::Data
{
    // a definition by its file and its index there
    struct DefSlot
    {
        FileData* file;
        int index;
        const Definition* get() const { return &file->defs.at(index); }
    };

    QHash<QString, FileData*> files;
    QHash<QString, int> order;
    int nextOrder = 0;
    QVector<FileData*> ordered; // the files in project order
    QHash<const char*, QVector<DefSlot>> defs;
    int relCount[RelationCount] = {};
    int defCount[DefKindCount] = {};
    QVector<Definition> none;

    ~Data() { qDeleteAll(files); }

    template <typename T>
    static void insertInOrder(QVector<T>& list, const T& x)
    {
        const int o = x.file->order;
        auto at = std::upper_bound(list.begin(), list.end(), o, [](int k, const T& y) { return k < y.file->order; });
        list.insert(at, x);
    }

    template <typename T>
    static void sortByOrder(QVector<T>& list)
    {
        std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.file->order < b.file->order; });
    }

    void add(FileData* f)
    {
        auto at = std::upper_bound(ordered.begin(), ordered.end(), f->order,
                                   [](int o, const FileData* x) { return o < x->order; });
        ordered.insert(at, f);
        for (int r = 0; r < RelationCount; r++)
            relCount[r] += f->relCount[r];
        for (int i = 0; i < f->defs.size(); i++) {
            const Definition& def = f->defs.at(i);
            defCount[int(def.kind)]++;
            // a file's definitions arrive in source order and stay so
            insertInOrder(defs[def.name], DefSlot { f, i });
        }
    }

    void remove(FileData* f)
    {
        ordered.removeOne(f);
        for (int r = 0; r < RelationCount; r++)
            relCount[r] -= f->relCount[r];
        for (const Definition& def : qAsConst(f->defs)) {
            defCount[int(def.kind)]--;
            auto i = defs.find(def.name);
            if (i == defs.end())
                continue;
            QVector<DefSlot>& list = i.value();
            list.erase(std::remove_if(list.begin(), list.end(), [f](const DefSlot& s) { return s.file == f; }),
                       list.end());
            if (list.isEmpty())
                defs.erase(i);
        }
    }

    // The occurrence occs[index] of the file, of the atom (its group's).
    Occurrence make(const FileData* f, int index, const char* atom) const
    {
        const Rel::Occ& o = f->occs.at(index);
        Occurrence r;
        r.atom = atom;
        r.file = f->file;
        r.pos = o.pos;
        r.len = o.len() ? o.len() : quint16(qMin(Rel::sourceLength(atom), 0xffff));
        r.rel = o.rel();
        r.free = o.flags() & Rel::FreeFlag;
        r.indirect = o.flags() & Rel::IndirectFlag;
        r.enclosing = o.enclosing() >= 0 ? &f->defs.at(o.enclosing()) : nullptr;
        return r;
    }

    // Calls fn(file, occurrence index, canonical atom) for every occurrence of the atom, in
    // project order.
    template <typename F>
    void forEach(const char* atom, F fn) const
    {
        atom = canonicalAtom(atom);
        if (!atom)
            return;
        for (const FileData* f : ordered) {
            const int g = f->find(atom);
            if (g < 0)
                continue;
            for (int k = f->starts.at(g), end = f->starts.at(g + 1); k < end; k++)
                fn(f, k, atom);
        }
    }

    // The atoms called inside the atom's functions and macros, each once.
    QVector<const char*> callees(const char* atom) const;
};

} // namespace Lisp

#endif // LISPRELATIONSDATA_H
