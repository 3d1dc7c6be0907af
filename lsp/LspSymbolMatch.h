#ifndef LSPSYMBOLMATCH_H
#define LSPSYMBOLMATCH_H

#include <QByteArray>

namespace Lsp
{
    // How well a name matches what the user typed, case ignored; lower is better.
    enum class MatchRank { Exact, Prefix, WordStart, Substring, Subsequence, None };

    // Exact, a prefix, the start of a word after "." or "-", anywhere in the name, or the
    // typed characters in order with gaps; None when the characters are not all there.
    MatchRank matchRank(const char* name, const QByteArray& query);
    // True when 'a' goes before 'b' in a list of matches: the better rank, then the shorter
    // name, then the name's bytes.
    bool matchBefore(MatchRank ra, const char* a, MatchRank rb, const char* b);
}

#endif // LSPSYMBOLMATCH_H
