// The language server's pieces without a process: the positions between the reader and an
// editor, and the framing of messages.
#include "LspPositions.h"
#include "LspTransport.h"

#include "LispLexer.h"

#include <QtTest>

using Lsp::Encoding;
using Lsp::LineMap;
using Lsp::Position;
using Lisp::RowCol;

Q_DECLARE_METATYPE(Lsp::Encoding)

namespace
{

// The editor's character offset of 'byte' in the line of 'bytes' that holds it, counted
// with Qt's own UTF-8 decoder (which reads a byte that is no valid UTF-8 as one character).
Position editorPlace(const QByteArray& bytes, int byte, Encoding enc)
{
    Position p;
    int lineStart = 0;
    for (int i = 0; i < byte; i++) {
        if (bytes.at(i) == '\n' || (bytes.at(i) == '\r' && (i + 1 >= bytes.size() || bytes.at(i + 1) != '\n'))) {
            p.line++;
            lineStart = i + 1;
        }
    }
    const QByteArray before = bytes.mid(lineStart, byte - lineStart);
    p.character = enc == Encoding::Utf8 ? before.size() : QString::fromUtf8(before).size();
    return p;
}

} // namespace

class tst_LspPositions : public QObject
{
    Q_OBJECT

private slots:
    void toEditor_data();
    void toEditor();
    void toReader_data();
    void toReader();
    void tokenEnd_data();
    void tokenEnd();
    void lexerTokens_data();
    void lexerTokens();
    void byteOffset();
    void frames_data();
    void frames();
    void framesInPieces();
    void badHeaderRecovers();
};

void tst_LspPositions::toEditor_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<Encoding>("enc");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("character");

    QTest::newRow("lf") << QByteArray("(A B)\n(C D)") << 2 << 4 << Encoding::Utf16 << 1 << 3;
    QTest::newRow("cr alone") << QByteArray("(A B)\r(C D)") << 2 << 4 << Encoding::Utf16 << 1 << 3;
    // CR LF is one line end for both
    QTest::newRow("crlf second line") << QByteArray("(A)\r\n(B C)") << 2 << 4 << Encoding::Utf16 << 1 << 3;
    QTest::newRow("crlf third line") << QByteArray("(A)\r\n\r\n(B C)") << 3 << 2 << Encoding::Utf16 << 2 << 1;
    QTest::newRow("cr, crlf, lf") << QByteArray("(A)\r\r\n\n(B C)") << 4 << 4 << Encoding::Utf16 << 3 << 3;
    // a control byte the reader drops before the atom: the editor shows it as a character
    QTest::newRow("dropped byte") << QByteArray("(\x01" "FOO)") << 1 << 2 << Encoding::Utf16 << 0 << 2;
    QTest::newRow("dropped byte utf-8") << QByteArray("(\x01" "FOO)") << 1 << 2 << Encoding::Utf8 << 0 << 2;
    // e-acute in UTF-8 is two bytes the reader drops, one character for the editor
    QTest::newRow("multi-byte utf-16") << QByteArray("(\xC3\xA9 FOO)") << 1 << 3 << Encoding::Utf16 << 0 << 3;
    QTest::newRow("multi-byte utf-8") << QByteArray("(\xC3\xA9 FOO)") << 1 << 3 << Encoding::Utf8 << 0 << 4;
    // four bytes, two UTF-16 units
    QTest::newRow("astral utf-16") << QByteArray("(\xF0\x9F\x98\x80 FOO)") << 1 << 3 << Encoding::Utf16 << 0 << 4;
    QTest::newRow("astral utf-8") << QByteArray("(\xF0\x9F\x98\x80 FOO)") << 1 << 3 << Encoding::Utf8 << 0 << 6;
    // a Latin-1 byte is no UTF-8: one character
    QTest::newRow("invalid byte") << QByteArray("(\xE9 FOO)") << 1 << 3 << Encoding::Utf16 << 0 << 3;
    QTest::newRow("overlong is bytes") << QByteArray("(\xC0\x80 FOO)") << 1 << 3 << Encoding::Utf16 << 0 << 4;
    // the first byte dropped after the escape is read as a space and takes a column
    QTest::newRow("escaped dropped byte") << QByteArray("(%\x01X)") << 1 << 4 << Encoding::Utf16 << 0 << 3;
    QTest::newRow("escape then two dropped") << QByteArray("(%\x01\x02X)") << 1 << 4 << Encoding::Utf16 << 0 << 4;
    QTest::newRow("special line after crlf") << QByteArray("(A)\r\n(\xC3\xA9 B)") << 2 << 3 << Encoding::Utf16 << 1 << 3;
    QTest::newRow("tab is one") << QByteArray("\t(A)") << 1 << 3 << Encoding::Utf16 << 0 << 2;
}

void tst_LspPositions::toEditor()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(Encoding, enc);
    QFETCH(int, line);
    QFETCH(int, character);
    const LineMap map(bytes, enc);
    const Position p = map.toEditor(RowCol(quint32(row), quint32(col)));
    QCOMPARE(p.line, line);
    QCOMPARE(p.character, character);
    // and back to the same reader place
    const RowCol back = map.toReader(p);
    QCOMPARE(int(back.row()), row);
    QCOMPARE(int(back.col()), col);
}

void tst_LspPositions::toReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("character");
    QTest::addColumn<Encoding>("enc");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");

    // on a dropped byte: the next character the reader sees
    QTest::newRow("on dropped byte") << QByteArray("(\x01" "FOO)") << 0 << 1 << Encoding::Utf16 << 1 << 2;
    QTest::newRow("inside multi-byte") << QByteArray("(\xC3\xA9" "FOO)") << 0 << 1 << Encoding::Utf16 << 1 << 2;
    QTest::newRow("inside surrogate pair") << QByteArray("(\xF0\x9F\x98\x80" "FOO)") << 0 << 2 << Encoding::Utf16 << 1 << 2;
    QTest::newRow("utf-8 inside sequence") << QByteArray("(\xC3\xA9" "FOO)") << 0 << 2 << Encoding::Utf8 << 1 << 2;
    QTest::newRow("past line end") << QByteArray("(A)\n(B)") << 0 << 40 << Encoding::Utf16 << 1 << 41;
    QTest::newRow("past special line end") << QByteArray("(\xC3\xA9)\n(B)") << 0 << 40 << Encoding::Utf16 << 1 << 3;
    QTest::newRow("crlf line") << QByteArray("(A)\r\n(B)\r\n(C)") << 2 << 1 << Encoding::Utf16 << 3 << 2;
    QTest::newRow("past last line") << QByteArray("(A)\n(B)") << 9 << 1 << Encoding::Utf16 << 2 << 2;
    // the largest numbers a client can send: the line's end, or the last column a place holds
    QTest::newRow("largest character") << QByteArray("(A)\n(B)") << 0 << 2147483647 << Encoding::Utf16 << 1
                                       << int(RowCol::MaxCol);
    QTest::newRow("largest character, special line") << QByteArray("(\xC3\xA9)\n(B)") << 0 << 2147483647
                                                     << Encoding::Utf8 << 1 << 3;
    QTest::newRow("largest line and character") << QByteArray("(A)\n(B)") << 2147483647 << 2147483647
                                                << Encoding::Utf16 << 2 << int(RowCol::MaxCol);
}

void tst_LspPositions::toReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(int, character);
    QFETCH(Encoding, enc);
    QFETCH(int, row);
    QFETCH(int, col);
    Position p;
    p.line = line;
    p.character = character;
    const RowCol rc = LineMap(bytes, enc).toReader(p);
    QCOMPARE(int(rc.row()), row);
    QCOMPARE(int(rc.col()), col);
}

void tst_LspPositions::tokenEnd_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("character");

    QTest::newRow("ascii") << QByteArray("(FOO BAR)") << 6 << 3 << 8;
    // the reader reads CAFE-acute as CAF; the editor's range takes the whole word
    QTest::newRow("dropped inside word") << QByteArray("(CAF\xC3\xA9 X)") << 2 << 3 << 5;
    QTest::newRow("dropped in the middle") << QByteArray("(A\x01" "B C)") << 2 << 2 << 4;
    QTest::newRow("at line end") << QByteArray("(X CAF\xC3\xA9") << 4 << 3 << 7;
}

void tst_LspPositions::tokenEnd()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, col);
    QFETCH(int, len);
    QFETCH(int, character);
    const Position p = LineMap(bytes, Encoding::Utf16).endOf(RowCol(1, quint32(col)), len);
    QCOMPARE(p.line, 0);
    QCOMPARE(p.character, character);
}

void tst_LspPositions::lexerTokens_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("crlf and multi-byte")
        << QByteArray("(FILECREATED \"x\")\r\n(DEFINEQ\r\n(\xC3\xA9\xC3\xA9 FOO (LAMBDA (X) (BAR X))))\r\n");
    QTest::newRow("controls and latin-1")
        << QByteArray("(A\x01\x02 B)\r(\xE9\xE9\xE9 C D)\n(%\x01 E \x7F F)\n\xF0\x9F\x98\x80(G)");
    QTest::newRow("mixed ends") << QByteArray("(A)\r\r\n\n(\xC3\xA9 B)\r\n\r(C \xE2\x82\xAC D)");
}

// Every token the reader's lexer finds is, at the editor's place given for it, the character
// the editor shows there: the conversion agrees with the lexer on real input.
void tst_LspPositions::lexerTokens()
{
    QFETCH(QByteArray, bytes);
    const LineMap maps[2] = { LineMap(bytes, Encoding::Utf16), LineMap(bytes, Encoding::Utf8) };
    Lisp::Lexer lex;
    lex.setStream(bytes, QString());
    int atoms = 0;
    int from = 0;
    for (Lisp::Token t = lex.nextToken(); t.isValid(); t = lex.nextToken()) {
        // an escaped name is not found as written
        if (t.type != Lisp::Token::Atom || t.val.contains(' '))
            continue;
        atoms++;
        // the byte of the atom's first character: the next place its name is written
        const int byte = bytes.indexOf(t.val, from);
        from = byte + 1;
        QVERIFY2(byte >= 0, t.val.constData());
        for (const Encoding enc : { Encoding::Utf16, Encoding::Utf8 }) {
            const LineMap& map = maps[enc == Encoding::Utf8 ? 1 : 0];
            const Position want = editorPlace(bytes, byte, enc);
            const Position got = map.toEditor(t.pos);
            QVERIFY2(got == want, qPrintable(QStringLiteral("%1 at %2:%3 gave %4:%5, not %6:%7")
                                                 .arg(QString::fromLatin1(t.val)).arg(t.pos.row()).arg(t.pos.col())
                                                 .arg(got.line).arg(got.character).arg(want.line).arg(want.character)));
            QCOMPARE(map.toReader(want), t.pos);
        }
    }
    QVERIFY(atoms >= 4);
}

void tst_LspPositions::byteOffset()
{
    const QByteArray text("(A)\r\n(\xC3\xA9 B)\r(C)");
    Position p;
    p.line = 1;
    p.character = 3;
    QCOMPARE(LineMap::byteOffset(text, p, Encoding::Utf16), 9);
    QCOMPARE(LineMap::byteOffset(text, p, Encoding::Utf8), 8);
    p.line = 2;
    p.character = 1;
    QCOMPARE(LineMap::byteOffset(text, p, Encoding::Utf16), 13);
    p.line = 7;
    QCOMPARE(LineMap::byteOffset(text, p, Encoding::Utf16), text.size());
}

void tst_LspPositions::frames_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected"); // bodies, or "!" for a bad header

    QTest::newRow("one") << QByteArray("Content-Length: 2\r\n\r\n{}") << QStringList { "{}" };
    QTest::newRow("two and a type header")
        << QByteArray("Content-Length: 1\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\nA"
                      "content-length:2\r\n\r\nBC")
        << QStringList { "A", "BC" };
    QTest::newRow("bare line feeds") << QByteArray("Content-Length: 3\n\nabc") << QStringList { "abc" };
    QTest::newRow("no length") << QByteArray("Content-Type: x\r\n\r\n{}Content-Length: 1\r\n\r\nZ")
                               << QStringList { "!", "Z" };
    QTest::newRow("length not a number") << QByteArray("Content-Length: ten\r\n\r\n0123456789Content-Length: 1\r\n\r\nZ")
                                         << QStringList { "!", "Z" };
    QTest::newRow("negative length") << QByteArray("Content-Length: -5\r\n\r\nContent-Length: 1\r\n\r\nZ")
                                     << QStringList { "!", "Z" };
    QTest::newRow("line without colon") << QByteArray("hello\r\n\r\nContent-Length: 1\r\n\r\nZ") << QStringList { "!", "Z" };
    QTest::newRow("incomplete body") << QByteArray("Content-Length: 10\r\n\r\nabc") << QStringList();
    // a body sent without a header is told of and passed over, not taken as header lines
    QTest::newRow("body without header, on its own line")
        << QByteArray("{\"id\":1}\r\nContent-Length: 1\r\n\r\nZ") << QStringList { "!", "Z" };
    QTest::newRow("body without header, then a header at once")
        << QByteArray("{\"id\":1}Content-Length: 1\r\n\r\nZ") << QStringList { "!", "Z" };
    QTest::newRow("array without header") << QByteArray("  [1]\nContent-Length: 1\r\n\r\nZ") << QStringList { "!", "Z" };
    QTest::newRow("body without header alone") << QByteArray("{\"id\":1}") << QStringList { "!" };
}

void tst_LspPositions::frames()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    Lsp::FrameReader r;
    r.append(stream);
    QStringList got;
    QByteArray body;
    QString error;
    for (;;) {
        const Lsp::FrameReader::Result res = r.next(body, error);
        if (res == Lsp::FrameReader::NeedMore)
            break;
        got.append(res == Lsp::FrameReader::Message ? QString::fromUtf8(body) : QStringLiteral("!"));
        if (res == Lsp::FrameReader::BadHeader)
            QVERIFY(!error.isEmpty());
    }
    QCOMPARE(got, expected);
}

void tst_LspPositions::framesInPieces()
{
    const QByteArray stream("Content-Length: 5\r\n\r\nhelloContent-Length: 5\r\n\r\nworld");
    for (int piece = 1; piece <= 7; piece++) {
        Lsp::FrameReader r;
        QStringList got;
        for (int i = 0; i < stream.size(); i += piece) {
            r.append(stream.mid(i, piece));
            QByteArray body;
            QString error;
            while (r.next(body, error) == Lsp::FrameReader::Message)
                got.append(QString::fromUtf8(body));
        }
        QCOMPARE(got, (QStringList { "hello", "world" }));
    }
}

void tst_LspPositions::badHeaderRecovers()
{
    // a header that never ends is given up after the limit, and what follows is read
    Lsp::FrameReader r;
    r.append(QByteArray(Lsp::FrameReader::maxHeader + 10, 'x'));
    QByteArray body;
    QString error;
    QCOMPARE(r.next(body, error), Lsp::FrameReader::BadHeader);
    r.append("\r\nContent-Length: 2\r\n\r\nok");
    Lsp::FrameReader::Result res;
    while ((res = r.next(body, error)) == Lsp::FrameReader::BadHeader) {}
    QCOMPARE(res, Lsp::FrameReader::Message);
    QCOMPARE(body, QByteArray("ok"));
}

QTEST_GUILESS_MAIN(tst_LspPositions)
#include "tst_lsppositions.moc"
