#ifndef LISPRELATIONSINDEX_H
#define LISPRELATIONSINDEX_H

// The occurrences as the analysis walk finds them, the numbering of a file's atoms it
// keeps meanwhile, and their taking into a file's storage, grouped by atom. Private to the
// relations' units.

#include "LispRelationsData.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Lisp
{
namespace Rel
{

// An occurrence as the walk finds it, with the group of its atom in the file.
struct Found : OccBits
{
    RowCol pos;
    qint32 group;
};

// A file's atoms numbered in the order of their first occurrence, by open addressing on
// the atoms' addresses. One per thread, reused from file to file: a slot counts only when
// its stamp is the current file's, so that nothing is cleared between files.
class Grouping
{
public:
    std::vector<const char*> atoms;   // the atom of each group
    std::vector<int> counts;          // the occurrences of each group
    std::vector<std::pair<quintptr, int>> sorted; // room for the groups by address

    // Starts a file.
    void begin()
    {
        atoms.clear();
        counts.clear();
        d_size = 256;
        if (d_table.size() < d_size)
            d_table.resize(d_size, Slot { nullptr, 0, 0 });
        nextStamp();
    }

    // The atom's group, a new one when the atom is new to the file.
    int insert(const char* a)
    {
        const size_t mask = d_size - 1;
        for (size_t k = hashOf(a) & mask;; k = (k + 1) & mask) {
            Slot& e = d_table[k];
            if (e.stamp != d_stamp) {
                e = Slot { a, d_stamp, qint32(atoms.size()) };
                atoms.push_back(a);
                counts.push_back(1);
                if (atoms.size() * 2 > d_size)
                    grow();
                return int(atoms.size()) - 1;
            }
            if (e.atom == a) {
                counts[size_t(e.group)]++;
                return e.group;
            }
        }
    }

    static Grouping& get()
    {
        static thread_local Grouping s_grouping;
        return s_grouping;
    }

private:
    struct Slot
    {
        const char* atom;
        quint32 stamp;
        qint32 group;
    };
    // The first d_size slots are the table, a power of two at least twice as long as
    // atoms: it grows with the file from a small one, so that a small file's look-ups stay
    // within a few cache lines of a table that grew for a large one.
    std::vector<Slot> d_table;
    size_t d_size = 0;
    quint32 d_stamp = 0;

    static size_t hashOf(const char* a) { return size_t((quint64(quintptr(a)) * 0x9E3779B97F4A7C15ull) >> 32); }

    // A stamp no slot holds yet.
    void nextStamp()
    {
        if (++d_stamp == 0) {
            // the stamps went round: every slot is made free again
            std::fill(d_table.begin(), d_table.end(), Slot { nullptr, 0, 0 });
            d_stamp = 1;
        }
    }

    void grow()
    {
        d_size *= 2;
        if (d_table.size() < d_size)
            d_table.resize(d_size, Slot { nullptr, 0, 0 });
        nextStamp();
        const size_t mask = d_size - 1;
        for (size_t g = 0; g < atoms.size(); g++) {
            size_t k = hashOf(atoms[g]) & mask;
            while (d_table[k].stamp == d_stamp)
                k = (k + 1) & mask;
            d_table[k] = Slot { atoms[g], d_stamp, qint32(g) };
        }
    }
};

// Puts the occurrences in source order (a binding's variable is met after its initial
// value), finds each definition's occurrences from its extent, and stores them grouped by
// atom (the groups of this thread's Grouping), every container at its exact size.
void index(FileData& f, std::vector<Found>& found, bool inOrder);

} // namespace Rel
} // namespace Lisp

#endif // LISPRELATIONSINDEX_H
