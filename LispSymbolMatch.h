#ifndef LISPSYMBOLMATCH_H
#define LISPSYMBOLMATCH_H

#include <QByteArray>
#include <QVector>

namespace Lisp
{
    // How a name matches a typed query, best first; letter case is ignored throughout.
    enum class MatchClass : quint8 {
        Exact,      // the whole name
        Prefix,     // the name's start
        WordStart,  // the start of a word after "." or "-"
        Substring,  // anywhere
        Subsequence, // the query's characters in order, with gaps
        None
    };

    // The class of 'name' for 'query' (both as bytes; an empty query matches everything
    // as a prefix).
    MatchClass matchName(const char* name, int len, const QByteArray& query);

    // One name to rank: the interned bytes and whether it has a definition, which puts
    // it before a name of the same class without one.
    struct MatchCandidate
    {
        const char* name;
        int len;
        bool defined;
    };

    // The indexes into 'candidates' of the names that match 'query', best first: by match
    // class, then defined names before the others, then shorter names, then by name. At
    // most 'limit' indexes (all when limit < 0).
    QVector<int> rankNames(const QVector<MatchCandidate>& candidates, const QByteArray& query, int limit);
}

#endif // LISPSYMBOLMATCH_H
