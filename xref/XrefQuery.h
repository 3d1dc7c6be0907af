#ifndef XREFQUERY_H
#define XREFQUERY_H

#include <QByteArray>
#include <QDir>
#include <QVector>

namespace Lisp { class Relations; }

// Questions about a project's relations asked as sentences in Masterscope's words, and
// their answers as lines or JSON.
namespace Xref
{
    struct Query
    {
        enum Kind {
            Invalid,
            WhoCalls, WhoBinds, WhoSets, WhoSetsFreely, WhoUses, WhoUsesFreely,
            WhatCalls, WhatBinds, WhatSets, WhatUses, WhatUsesFreely,
            WhereDefined, Paths
        };
        Kind kind = Invalid;
        QByteArray atom;
        QByteArray to;    // SHOW PATHS ... TO, empty without
        int depth = 0;    // SHOW PATHS ... DEPTH, 0 for the default
    };

    // Reads a sentence; words in any case, atoms as typed. A "?" standing alone at the end
    // is punctuation, as is one on a last word that is no name (DEFINED?, CALL?); on a name
    // it is part of the name (MOVD?). Kind Invalid when it is not one of querySentences().
    Query parseQuery(const QByteArray& sentence);
    // The sentences parseQuery knows, one per line, for the usage message.
    const char* querySentences();

    // The most paths SHOW PATHS gives.
    enum { MaxPaths = 10000 };

    // Writes the answer to 'out' (lines, or one JSON array with 'json'), paths relative to
    // 'dir'; returns the number of answers. 'cut' is set when the paths were cut at MaxPaths.
    int answerQuery(const Query& q, const Lisp::Relations& rel, const QDir& dir, bool json, QByteArray& out,
                    bool* cut = nullptr);
}

#endif // XREFQUERY_H
