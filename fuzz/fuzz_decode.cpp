// The display form of file bytes, and the source test the loader applies to it. Besides
// the properties of the text itself, the reader's positions must point into that text:
// each token the lexer reads from the raw bytes starts, at its row and column, with the
// character the viewer shows there.
#include "FuzzSupport.h"

#include <LispLexer.h>
#include <LispParenscope.h>
#include <QByteArray>
#include <QVector>

namespace
{
    QChar shown(char ch)
    {
        return ch == '_' ? QChar(0x2190) : ch == '^' ? QChar(0x2191) : QChar::fromLatin1(ch);
    }

    void checkPositions(const QByteArray& bytes, const QString& text)
    {
        const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
        Lisp::Lexer lex;
        lex.setStream(bytes, QString());
        for (int i = 0; i <= bytes.size(); i++) {
            const Lisp::Token t = lex.nextToken();
            if (!t.isValid())
                break;
            const int row = int(t.pos.row()), col = int(t.pos.col());
            if (row >= Lisp::RowCol::MaxRow || col >= Lisp::RowCol::MaxCol)
                continue; // held at the limit of the position field
            FUZZ_CHECK(row <= lines.size());
            const QStringRef line = lines.at(row - 1);
            FUZZ_CHECK(col <= line.size());
            const QChar at = line.at(col - 1);
            switch (t.type) {
            case Lisp::Token::Lpar: FUZZ_CHECK(at == QLatin1Char('(')); break;
            case Lisp::Token::Rpar: FUZZ_CHECK(at == QLatin1Char(')')); break;
            case Lisp::Token::Lbrack: FUZZ_CHECK(at == QLatin1Char('[')); break;
            case Lisp::Token::Rbrack: FUZZ_CHECK(at == QLatin1Char(']')); break;
            case Lisp::Token::String: FUZZ_CHECK(at == QLatin1Char('"')); break;
            case Lisp::Token::Float:
            case Lisp::Token::Integer: FUZZ_CHECK(at == shown(t.val.at(0))); break;
            case Lisp::Token::Atom:
                // an escaped first character shows its escape
                FUZZ_CHECK(at == QLatin1Char('%') || (!t.val.isEmpty() && at == shown(t.val.at(0))));
                break;
            default:
                break;
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString text = decode(bytes);
    FUZZ_CHECK(text.size() <= bytes.size());
    // every character shown is printable, white space or one of the two arrows
    for (const QChar ch : text)
        FUZZ_CHECK((ch.unicode() >= 9 && ch.unicode() <= 13) || (ch.unicode() >= 32 && ch.unicode() <= 126)
                   || ch.unicode() == 0x2190 || ch.unicode() == 0x2191);
    FUZZ_CHECK(!text.contains(QLatin1Char('\r')));
    // each CR and each LF ends a line
    FUZZ_CHECK(text.count(QLatin1Char('\n')) == bytes.count('\r') + bytes.count('\n'));
    checkPositions(bytes, text);

    const QString name = cutAtLastBang(text);
    FUZZ_CHECK(text.startsWith(name));
    FUZZ_CHECK(name.size() == text.size() || text.at(name.size()) == QLatin1Char('!'));
    FUZZ_CHECK(!text.mid(name.size() + 1).contains(QLatin1Char('!')));
    return 0;
}
