#include "LispRelationsIndex.h"

namespace Lisp
{
namespace Rel
{

namespace
{

bool foundBefore(const Found& a, const Found& b)
{
    return a.pos < b.pos;
}

// Stores each occurrence at the next free place of its group, next[group], and that place
// in order[] at its place in source order.
template <typename Index>
void place(FileData& f, const std::vector<Found>& found, std::vector<int>& next, Index* order)
{
    Occ* occs = f.occs.data();
    for (size_t i = 0; i < found.size(); i++) {
        const Found& x = found[i];
        const int k = next[size_t(x.group)]++;
        occs[k] = Occ { { x.bits }, x.pos };
        order[i] = Index(k);
        f.relCount[int(x.rel())]++;
    }
}

} // namespace

void index(FileData& f, std::vector<Found>& found, bool inOrder)
{
    if (!inOrder)
        std::stable_sort(found.begin(), found.end(), foundBefore);
    f.defRange = QVector<QPair<int, int>>(f.defs.size(), qMakePair(0, 0));
    for (int i = 0; i < f.defs.size(); i++) {
        const Definition& def = f.defs.at(i);
        if (def.kind == DefKind::Field)
            continue;
        // by positionKey, which orders as RowCol's operator< does, in one comparison
        const quint32 lo = positionKey(def.formStart);
        const quint32 hi = positionKey(def.formEnd);
        const auto b = std::lower_bound(found.begin(), found.end(), lo,
                                        [](const Found& x, quint32 k) { return positionKey(x.pos) < k; });
        const auto e = std::upper_bound(b, found.end(), hi,
                                        [](quint32 k, const Found& x) { return k < positionKey(x.pos); });
        f.defRange[i] = qMakePair(int(b - found.begin()), int(e - found.begin()));
    }

    Grouping& g = Grouping::get();
    const int groups = int(g.atoms.size());
    const int count = int(found.size());
    // the groups by address; then counts[h] becomes the next free place of group h
    f.atoms = QVector<const char*>(groups);
    f.starts = QVector<int>(groups + 1);
    {
        std::vector<std::pair<quintptr, int>>& sorted = g.sorted;
        sorted.resize(size_t(groups));
        for (int h = 0; h < groups; h++)
            sorted[size_t(h)] = std::make_pair(quintptr(g.atoms[size_t(h)]), h);
        std::sort(sorted.begin(), sorted.end());
        const char** atoms = f.atoms.data();
        int* starts = f.starts.data();
        int at = 0;
        for (int r = 0; r < groups; r++) {
            const int h = sorted[size_t(r)].second;
            atoms[r] = g.atoms[size_t(h)];
            starts[r] = at;
            at += g.counts[size_t(h)];
            g.counts[size_t(h)] = starts[r];
        }
        starts[groups] = at;
    }
    f.occs = QVector<Occ>(count);
    if (count <= FileData::ShortOrderLimit) {
        f.shortOrder = QVector<quint16>(count);
        place(f, found, g.counts, f.shortOrder.data());
    } else {
        f.longOrder = QVector<int>(count);
        place(f, found, g.counts, f.longOrder.data());
    }
    // the fields' records, held as index + 1 while the definitions grew
    for (Definition& def : f.defs)
        if (def.kind == DefKind::Field && def.outer)
            def.outer = &f.defs.at(int(quintptr(def.outer)) - 1);
}

} // namespace Rel
} // namespace Lisp
