// Lexer in its default mode and in fragment mode. In the default mode one input is lexed
// from the lexer's own buffer, from a device of the caller with tokens pushed back, from a
// device that delivers small pieces and, now and then, from a file the lexer opens itself:
// all must give the same tokens. In fragment mode the input is lexed line by line as the
// highlighter does, with readStringRest after each string start and on continued lines.
// Each input is lexed with one of the three syntaxes a file header can select.
#include "FuzzSupport.h"

#include <LispLexer.h>
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QVector>

namespace
{
    struct Tok
    {
        quint16 type, len;
        quint32 row, col;
        QByteArray val;
        bool operator==(const Tok& o) const
        {
            return type == o.type && len == o.len && row == o.row && col == o.col && val == o.val;
        }
    };

    Tok tok(const Lisp::Token& t)
    {
        return Tok { t.type, t.len, t.pos.row(), t.pos.col(), t.val };
    }

    // Properties every token of the default mode has.
    void checkToken(const Lisp::Token& t, const Tok* previous)
    {
        FUZZ_CHECK(t.pos.isValid());
        FUZZ_CHECK(t.type <= Lisp::Token::StringStart);
        if (t.type == Lisp::Token::Atom) {
            // atoms are the interned names (a lone "%" at the end gives the empty name)
            if (!t.val.isEmpty())
                FUZZ_CHECK(Lisp::Lexer::getSymbol(t.val).constData() == t.val.constData());
        }
        if (t.isValid())
            FUZZ_CHECK(t.len >= 1);
        if (previous) {
            // positions never run backwards
            FUZZ_CHECK(previous->row < t.pos.row()
                       || (previous->row == t.pos.row() && previous->col <= t.pos.col()));
        }
    }

    // All tokens up to and including the first one that is not valid.
    QVector<Tok> lexAll(Lisp::Lexer& lex, int limit, bool ungetSome)
    {
        QVector<Tok> out;
        for (int i = 0; i < limit; i++) {
            Lisp::Token t = lex.nextToken();
            if (ungetSome && i % 5 == 0) {
                lex.unget(t);
                const Lisp::Token again = lex.nextToken();
                FUZZ_CHECK(tok(again) == tok(t));
                FUZZ_CHECK(again.sourcePath == t.sourcePath);
            }
            checkToken(t, out.isEmpty() ? nullptr : &out.last());
            out.append(tok(t));
            if (!t.isValid())
                break;
        }
        return out;
    }

    QTemporaryDir* s_dir = nullptr;

    void defaultMode(const QByteArray& code, quint8 flags)
    {
        const bool ignoreComments = flags & 2;
        const Lisp::Syntax syntax = Lisp::Syntax((flags >> 5) % 3);
        const int limit = code.size() + 2;

        Lisp::Lexer own;
        own.setSyntax(syntax);
        own.setIgnoreComments(ignoreComments);
        own.setStream(code, QString());
        const QVector<Tok> expected = lexAll(own, limit, false);
        // a lexer keeps giving the end once it reached it
        if (expected.last().type == Lisp::Token::EoF)
            FUZZ_CHECK(own.nextToken().isEof());

        QBuffer buf;
        buf.setData(code);
        buf.open(QIODevice::ReadOnly);
        Lisp::Lexer caller;
        caller.setSyntax(syntax);
        caller.setIgnoreComments(ignoreComments);
        caller.setStream(&buf, QStringLiteral("fuzz.lisp"));
        FUZZ_CHECK(lexAll(caller, limit, true) == expected);

        // pieces of 1 to 23 bytes, or at most 64 pieces of a large input
        ChunkDevice pieces(code, qMax(1 + (flags >> 2) % 23, code.size() / 64));
        pieces.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        Lisp::Lexer chunked;
        chunked.setSyntax(syntax);
        chunked.setIgnoreComments(ignoreComments);
        chunked.setStream(&pieces, QString());
        FUZZ_CHECK(lexAll(chunked, limit, false) == expected);

        if ((flags >> 5) == 7 && s_dir) {
            const QString path = s_dir->filePath(QStringLiteral("input.lisp"));
            QFile f(path);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                f.write(code);
                f.close();
                Lisp::Lexer file;
                file.setSyntax(syntax);
                file.setIgnoreComments(ignoreComments);
                FUZZ_CHECK(file.setStream(nullptr, path));
                FUZZ_CHECK(lexAll(file, limit, false) == expected);
            }
        }
    }

    void fragMode(const QByteArray& code, Lisp::Syntax syntax)
    {
        Lisp::Lexer lex;
        lex.setSyntax(syntax);
        lex.setIgnoreComments(false);
        lex.setFragMode(true);
        bool inString = false;
        int blocks = 0; // "#|" comments open at the end of the line
        // the lines of a text document: a carriage return ends one too
        QByteArray text = code;
        text.replace('\r', '\n');
        for (const QByteArray& line : text.split('\n')) {
            lex.setStream(line, QString());
            // a token covers delivered characters of its line only
            auto inLine = [&](int col, int len) {
                if (col < Lisp::RowCol::MaxCol)
                    FUZZ_CHECK(col - 1 + len <= line.size());
            };
            if (blocks > 0) {
                const Lisp::Token rest = lex.readBlockCommentRest(&blocks);
                FUZZ_CHECK(rest.type == Lisp::Token::Comment);
                FUZZ_CHECK(rest.len <= line.size() && blocks >= 0);
                if (blocks > 0)
                    continue;
            }
            if (inString) {
                bool closed = false;
                const Lisp::Token rest = lex.readStringRest(&closed);
                FUZZ_CHECK(rest.type == Lisp::Token::String);
                FUZZ_CHECK(rest.len <= line.size());
                if (!closed)
                    continue;
                FUZZ_CHECK(rest.val.endsWith('"'));
                inString = false;
            }
            for (int i = 0; i <= line.size() + 1; i++) {
                const Lisp::Token t = lex.nextToken();
                // only the comments of Common Lisp files are whole tokens on their line
                FUZZ_CHECK(t.type != Lisp::Token::String);
                FUZZ_CHECK(t.type != Lisp::Token::Comment || syntax == Lisp::Syntax::CommonLisp);
                if (!t.isValid())
                    break;
                if (t.type == Lisp::Token::Comment)
                    blocks = lex.openBlockComments();
                FUZZ_CHECK(t.pos.row() == 1);
                inLine(int(t.pos.col()), t.len);
                if (t.type == Lisp::Token::StringStart) {
                    bool closed = false;
                    const Lisp::Token rest = lex.readStringRest(&closed);
                    inLine(int(t.pos.col()), t.len + rest.len);
                    if (closed)
                        FUZZ_CHECK(rest.val.endsWith('"'));
                    inString = !closed;
                }
            }
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    s_dir = new QTemporaryDir();
    if (!s_dir->isValid()) {
        delete s_dir;
        s_dir = nullptr;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const quint8 flags = data[0];
    const QByteArray code(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if (flags & 1)
        fragMode(code, Lisp::Syntax((flags >> 1) % 3));
    else
        defaultMode(code, flags);
    return 0;
}
