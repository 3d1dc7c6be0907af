#ifndef LISPERRORPLACE_H
#define LISPERRORPLACE_H

#include "LispRowCol.h"
#include "LispSyntax.h"

#include <QByteArray>
#include <QString>

namespace Lisp
{
    // Where the mistake behind a read error probably is. A reader stops where the text
    // stops making sense, often far from the mistake: a stray quote pairs with the next
    // string's opening quote, and every string after it is inverted until one runs off the
    // end. Medley's files begin each top-level form (and each function of a DEFINEQ, each
    // form of a DECLARE:) with "(" in column 1, so a construct that runs across such a line
    // is suspect.
    struct ErrorPlace
    {
        enum What : quint8 { Nothing, String, Atom, Comment, List };
        What what = Nothing;
        RowCol pos; // where the construct begins

        bool isValid() const { return what != Nothing; }
        bool operator==(const ErrorPlace& rhs) const { return what == rhs.what && pos == rhs.pos; }
    };

    // The likely place for a read of 'bytes' with 'syntax' that stopped at 'errorPos':
    // the first string, |...| atom or comment that runs across a line beginning with "(";
    // or the top-level form (a function of a DEFINEQ, a form of a DECLARE:) still open
    // where a list begins in column 1; whichever begins first. Otherwise the construct open at the error (the token
    // that failed, or the innermost open list); nothing when none is open there.
    ErrorPlace likelyErrorPlace(const QByteArray& bytes, Syntax syntax, RowCol errorPos);

    // The word for the construct ("string", "atom", "comment", "list"), empty for Nothing.
    QString errorPlaceWord(ErrorPlace::What what);

    // "unterminated string; probably the string that begins at 5:10 is not closed", or the
    // error alone when the place is not valid.
    QString describeError(const QString& error, const ErrorPlace& place);
}

#endif // LISPERRORPLACE_H
