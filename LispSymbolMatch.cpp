// Ranking names for a typed query: the symbol finder of the window and any other front end
// that offers names as the user types.
#include "LispSymbolMatch.h"

#include <algorithm>
#include <cstring>

namespace {

// Filled at compile time. Only the ASCII letters a to z change ('q', 113, becomes 81), so bytes
// above 127 compare as they are and no locale plays a part.
struct FoldTable
{
    uchar upper[256];
    constexpr FoldTable() : upper()
    {
        for (int c = 0; c < 256; c++)
            upper[c] = uchar(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
};
constexpr FoldTable s_fold;

inline uchar fold(char c)
{
    // The cast matters where char is signed: a byte above 127 would otherwise give a negative
    // index.
    return s_fold.upper[uchar(c)];
}

// Needs a query that is already folded and at + q.size() within the name; classify()'s loop bound
// sees to the second.
bool equalAt(const char* name, int at, const QByteArray& q)
{
    const char* p = q.constData();
    for (int i = 0; i < q.size(); i++) {
        if (fold(name[at + i]) != uchar(p[i]))
            return false;
    }
    return true;
}

bool isWordBreak(char c)
{
    return c == '.' || c == '-';
}

// The query folded to upper case, as the names are compared.
QByteArray folded(const QByteArray& query)
{
    QByteArray q(query);
    for (char& c : q)
        c = char(fold(c));
    return q;
}

// For the folded query CAR: "car" is Exact, "CARD" Prefix, "MY-CAR" WordStart, "SCAR" Substring
// and "CLEAR" Subsequence.
Lisp::MatchClass classify(const char* name, int len, const QByteArray& q)
{
    const int n = q.size();
    if (n == 0)
        return Lisp::MatchClass::Prefix;
    if (n > len)
        return Lisp::MatchClass::None;
    const uchar first = uchar(q.at(0));
    Lisp::MatchClass best = Lisp::MatchClass::None;
    for (int at = 0; at + n <= len; at++) {
        if (fold(name[at]) != first || !equalAt(name, at, q))
            continue;
        if (at == 0)
            return n == len ? Lisp::MatchClass::Exact : Lisp::MatchClass::Prefix;
        if (isWordBreak(name[at - 1]))
            return Lisp::MatchClass::WordStart;
        best = Lisp::MatchClass::Substring; // a word start may still come later
    }
    if (best != Lisp::MatchClass::None)
        return best;
    // Taking the earliest place for each character is enough: a later choice could only leave less
    // of the name for the rest.
    int k = 0;
    for (int i = 0; i < len && k < n; i++) {
        if (fold(name[i]) == uchar(q.at(k)))
            k++;
    }
    return k == n ? Lisp::MatchClass::Subsequence : Lisp::MatchClass::None;
}

} // namespace

namespace Lisp {

MatchClass matchName(const char* name, int len, const QByteArray& query)
{
    return classify(name, len, folded(query));
}

QVector<int> rankNames(const QVector<MatchCandidate>& candidates, const QByteArray& query, int limit)
{
    const QByteArray q = folded(query);
    struct Hit
    {
        quint8 cls;
        bool undefined;
        int len;
        int index;
    };
    std::vector<Hit> hits;
    hits.reserve(size_t(qMin(candidates.size(), 4096)));
    for (int i = 0; i < candidates.size(); i++) {
        const MatchCandidate& c = candidates.at(i);
        const MatchClass m = classify(c.name, c.len, q);
        if (m != MatchClass::None)
            hits.push_back(Hit { quint8(m), !c.defined, c.len, i });
    }
    // Classes compare by number, so the order of the MatchClass values is the ranking. The index
    // as last key makes equal names come out in a fixed order, which partial_sort alone does not
    // promise.
    const auto before = [&candidates](const Hit& a, const Hit& b) {
        if (a.cls != b.cls)
            return a.cls < b.cls;
        if (a.undefined != b.undefined)
            return b.undefined;
        if (a.len != b.len)
            return a.len < b.len;
        // Both lengths are equal at this point, so a.len bytes can be read from either name.
        const int c = std::memcmp(candidates.at(a.index).name, candidates.at(b.index).name, size_t(a.len));
        return c < 0 || (c == 0 && a.index < b.index);
    };
    // A negative limit must be caught before the cast to size_t, where it would turn into a huge
    // number.
    const size_t keep = limit < 0 ? hits.size() : qMin(hits.size(), size_t(limit));
    // Only the first rows are shown: a partial sort keeps a common query cheap.
    std::partial_sort(hits.begin(), hits.begin() + ptrdiff_t(keep), hits.end(), before);
    QVector<int> res;
    res.reserve(int(keep));
    for (size_t i = 0; i < keep; i++)
        res.append(hits[i].index);
    return res;
}

} // namespace Lisp
