// Lexer in its default mode (whole strings and comments) and in fragment mode, as the
// highlighter drives it: per line, with readStringRest after each string start.
#include <LispLexer.h>
#include <QBuffer>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool frag = data[0] & 1;
    const QByteArray code(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    Lisp::Lexer lex;
    if (!frag) {
        // A device owned by the caller keeps pushed-back characters at its end.
        QBuffer buf;
        buf.setData(code);
        buf.open(QIODevice::ReadOnly);
        lex.setStream(&buf, QString());
        lex.setIgnoreComments(data[0] & 2);
        for (int i = 0; i <= code.size() + 1; i++) {
            const Lisp::Token t = lex.nextToken();
            if (t.isEof())
                break;
            if (i % 7 == 0)
                lex.unget(t), lex.nextToken();
        }
        return 0;
    }
    lex.setIgnoreComments(false);
    lex.setFragMode(true);
    for (const QByteArray& line : code.split('\n')) {
        lex.setStream(line, QString());
        for (int i = 0; i <= line.size() + 1; i++) {
            const Lisp::Token t = lex.nextToken();
            if (t.isEof())
                break;
            if (t.type == Lisp::Token::StringStart)
                lex.readStringRest();
        }
    }
    return 0;
}
