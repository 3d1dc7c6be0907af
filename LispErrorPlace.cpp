// The likely place of the mistake behind a read error, found by lexing the file again.
#include "LispErrorPlace.h"
#include "LispLexer.h"

#include <QVector>

#include <algorithm>

using namespace Lisp;

namespace {

// A byte the lexer delivers as a character (the others are dropped).
inline bool delivered(uchar ch)
{
    return (ch >= 32 && ch <= 126) || (ch >= 9 && ch <= 13);
}

// The rows (1-based, ascending) whose first character is "(", counted as the lexer counts
// lines (CR, LF and CR LF each end one) and columns (dropped bytes take none). A comment
// "(*" does not count: Medley writes those in column 1 inside functions too.
QVector<quint32> rowsOpeningInColumnOne(const QByteArray& bytes)
{
    QVector<quint32> rows;
    quint32 row = 1;
    bool atStart = true; // nothing delivered yet on this row
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    for (; p != end; ++p) {
        const uchar ch = uchar(*p);
        if (ch == '\n' || ch == '\r') {
            if (ch == '\r' && p + 1 != end && p[1] == '\n')
                ++p;
            row++;
            atStart = true;
        } else if (atStart && delivered(ch)) {
            if (ch == '(' && (p + 1 == end || p[1] != '*'))
                rows.append(row);
            atStart = false;
        }
    }
    return rows;
}

// The kind of construct a lexical error leaves open.
ErrorPlace::What openAtLexicalError(const QByteArray& message)
{
    if (message.startsWith("unterminated string"))
        return ErrorPlace::String;
    if (message.startsWith("unterminated comment") || message.startsWith("unterminated bracket in comment"))
        return ErrorPlace::Comment;
    if (message.startsWith("unterminated atom"))
        return ErrorPlace::Atom;
    return ErrorPlace::Nothing;
}

// Forms whose elements Medley writes in column 1: the functions of a DEFINEQ, the forms of
// a DECLARE: (the colon escaped or not, a package prefix allowed).
bool holdsTopLevelForms(const QByteArray& name)
{
    QByteArray n = name.toUpper();
    n.replace("\\:", ":").replace("%:", ":");
    for (const char* head : { "DEFINEQ", "DECLARE:" }) {
        if (n == head || (n.endsWith(head) && n.at(n.size() - int(qstrlen(head)) - 1) == ':'))
            return true;
    }
    return false;
}

class Scan
{
public:
    explicit Scan(const QByteArray& bytes) : d_rows(rowsOpeningInColumnOne(bytes)) {}

    // True when a row opening in column 1 lies inside a construct beginning at 'start'
    // and ending before 'next' (the next token's place, or beyond the end for none).
    bool crosses(RowCol start, RowCol next) const
    {
        auto r = std::upper_bound(d_rows.cbegin(), d_rows.cend(), start.row());
        if (r == d_rows.cend())
            return false;
        return !next.isValid() || *r < next.row() || (*r == next.row() && next.col() > 1);
    }
    bool opensInColumnOne(RowCol pos) const
    {
        return pos.col() == 1 && std::binary_search(d_rows.cbegin(), d_rows.cend(), pos.row());
    }

private:
    QVector<quint32> d_rows;
};

struct Open
{
    RowCol pos;
    bool square;
    bool holdsForms; // a DEFINEQ or DECLARE: whose elements stand in column 1
};

} // namespace

ErrorPlace Lisp::likelyErrorPlace(const QByteArray& bytes, Syntax syntax, RowCol errorPos)
{
    const Scan scan(bytes);
    Lexer lex;
    lex.setSyntax(syntax);
    lex.setIgnoreComments(false);
    lex.setStream(bytes, QString());

    QVector<Open> open;
    ErrorPlace crossing;  // the first construct across a row opening in column 1
    ErrorPlace unclosed;  // the top-level form open at the first such row inside one
    ErrorPlace atError;   // what is open at the error
    bool afterOpen = false;
    // the last string, atom or comment, still to be checked against the token after it
    ErrorPlace pending;
    for (;;) {
        const Token t = lex.nextToken();
        const bool last = t.type == Token::EoF || t.type == Token::Invalid || !(t.pos < errorPos);
        if (pending.isValid() && !crossing.isValid()
                && scan.crosses(pending.pos, t.type == Token::EoF ? RowCol() : t.pos))
            crossing = pending;
        pending = ErrorPlace();
        if (last) {
            if (t.type == Token::Invalid) {
                atError.what = openAtLexicalError(t.val);
                atError.pos = t.pos;
                // an unterminated construct runs to the end of the file
                if (atError.isValid() && !crossing.isValid() && scan.crosses(t.pos, RowCol()))
                    crossing = atError;
            }
            if (!atError.isValid() && !open.isEmpty())
                atError = ErrorPlace { ErrorPlace::List, open.last().pos };
            break;
        }
        if (!unclosed.isValid() && t.type == Token::Lpar && scan.opensInColumnOne(t.pos)) {
            // inside the forms that hold top-level forms, a list in column 1 is in place
            int allowed = 0;
            while (allowed < open.size() && open.at(allowed).holdsForms)
                allowed++;
            if (open.size() > allowed)
                unclosed = ErrorPlace { ErrorPlace::List, open.at(allowed).pos };
        }
        const bool opened = afterOpen;
        afterOpen = false;
        switch (t.type) {
        case Token::Lpar:
        case Token::Lbrack:
            open.append(Open { t.pos, t.type == Token::Lbrack, false });
            afterOpen = true;
            break;
        case Token::Rpar:
            if (!open.isEmpty())
                open.removeLast();
            break;
        case Token::Rbrack:
            // closes every list back to the one opened with "[", or all of them
            while (!open.isEmpty()) {
                const bool square = open.last().square;
                open.removeLast();
                if (square)
                    break;
            }
            break;
        case Token::Atom:
            // only where every list around it holds top-level forms
            if (opened && holdsTopLevelForms(t.val)) {
                bool outside = true;
                for (int i = 0; i + 1 < open.size(); i++)
                    outside = outside && open.at(i).holdsForms;
                open.last().holdsForms = outside;
            }
            pending = ErrorPlace { ErrorPlace::Atom, t.pos };
            break;
        case Token::String:
            pending = ErrorPlace { ErrorPlace::String, t.pos };
            break;
        case Token::Comment:
            pending = ErrorPlace { ErrorPlace::Comment, t.pos };
            break;
        default:
            break;
        }
    }
    if (crossing.isValid() && unclosed.isValid())
        return unclosed.pos < crossing.pos ? unclosed : crossing;
    if (crossing.isValid())
        return crossing;
    if (unclosed.isValid())
        return unclosed;
    return atError;
}

QString Lisp::errorPlaceWord(ErrorPlace::What what)
{
    switch (what) {
    case ErrorPlace::String:
        return QStringLiteral("string");
    case ErrorPlace::Atom:
        return QStringLiteral("atom");
    case ErrorPlace::Comment:
        return QStringLiteral("comment");
    case ErrorPlace::List:
        return QStringLiteral("list");
    case ErrorPlace::Nothing:
        break;
    }
    return QString();
}

QString Lisp::describeError(const QString& error, const ErrorPlace& place)
{
    if (!place.isValid())
        return error;
    return QStringLiteral("%1; probably the %2 that begins at %3:%4 is not closed")
            .arg(error, errorPlaceWord(place.what))
            .arg(place.pos.row())
            .arg(place.pos.col());
}
