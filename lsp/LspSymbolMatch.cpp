// The ranking of symbol names against a typed query.
#include "LspSymbolMatch.h"

#include <cstring>

namespace Lsp
{

namespace {

inline char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The caller makes sure that at least q.size() characters remain at 'name'; no length is checked
// here.
bool equalAt(const char* name, const QByteArray& q)
{
    for (int i = 0; i < q.size(); i++)
        if (lower(name[i]) != lower(q.at(i)))
            return false;
    return true;
}

} // namespace

MatchRank matchRank(const char* name, const QByteArray& query)
{
    if (name == nullptr)
        return MatchRank::None;
    const int n = int(std::strlen(name));
    const int m = query.size();
    // An empty query keeps every non-null name, all at one rank, so matchBefore then orders them
    // by length.
    if (m == 0)
        return MatchRank::Substring;
    if (m > n)
        return MatchRank::None;
    if (equalAt(name, query))
        return m == n ? MatchRank::Exact : MatchRank::Prefix;
    bool inside = false;
    for (int i = 1; i + m <= n; i++) {
        if (!equalAt(name + i, query))
            continue;
        if (name[i - 1] == '.' || name[i - 1] == '-')
            return MatchRank::WordStart;
        // The search goes on, since a later word start ranks better: "at" in "cat-at" is found at
        // 1, then at 4 after "-".
        inside = true;
    }
    if (inside)
        return MatchRank::Substring;
    int j = 0;
    // Taking the earliest match for each character suffices: "dfn" passes over e and i in
    // "define".
    for (int i = 0; i < n && j < m; i++)
        if (lower(name[i]) == lower(query.at(j)))
            j++;
    return j == m ? MatchRank::Subsequence : MatchRank::None;
}

bool matchBefore(MatchRank ra, const char* a, MatchRank rb, const char* b)
{
    if (ra != rb)
        return ra < rb;
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb)
        return la < lb;
    // Case counts here, so names differing only in case still get a fixed order.
    return std::strcmp(a, b) < 0;
}

} // namespace Lsp
