// Highlighter over a whole document with the viewer's vocabulary, then a series of edits
// (insertions and removals anywhere, with line breaks, quotes and brackets) after each of
// which Qt colours the changed lines again from the carried-over line states.
#include "FuzzSupport.h"

#include <LispHighlighter.h>
#include <LispLexer.h>
#include <LispVocabulary.h>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <fuzzer/FuzzedDataProvider.h>

static QGuiApplication* s_app = nullptr;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    s_app = new QGuiApplication(*argc, *argv);
    return 0;
}

namespace
{
    QString text(FuzzedDataProvider& in, size_t max, bool utf8)
    {
        const std::string s = in.ConsumeRandomLengthString(max);
        return utf8 ? QString::fromUtf8(s.data(), int(s.size())) : QString::fromLatin1(s.data(), int(s.size()));
    }

    void checkStates(const QTextDocument& doc)
    {
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            const int state = b.userState();
            // in-string bit, level, comment level and the open "#|" comments; nothing else
            FUZZ_CHECK(state == -1 || (state & ~0x7FFFFF01) == 0);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool utf8 = in.ConsumeBool();
    const bool vocabulary = in.ConsumeBool();
    QTextDocument doc;
    Lisp::Highlighter* hl = new Lisp::Highlighter(&doc);
    hl->setSyntax(Lisp::Syntax(in.ConsumeIntegralInRange(0, 2)));
    if (vocabulary) {
        for (int i = 0; i < Lisp::Vocabulary::functionCount; i++)
            hl->addFunction(Lisp::Lexer::getSymbol(QByteArray(Lisp::Vocabulary::functions[i])).constData());
        for (int i = 0; i < Lisp::Vocabulary::variableCount; i++)
            hl->addVariable(Lisp::Lexer::getSymbol(QByteArray(Lisp::Vocabulary::variables[i])).constData());
    }
    doc.setPlainText(text(in, size, utf8));
    // the first pass is queued by the highlighter, as for the viewer
    QCoreApplication::sendPostedEvents();
    checkStates(doc);

    for (int edits = 0; edits < 16 && in.remaining_bytes() > 0; edits++) {
        const int length = doc.characterCount() - 1;
        QTextCursor c(&doc);
        c.setPosition(in.ConsumeIntegralInRange<int>(0, length));
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            c.insertText(text(in, 64, utf8));
            break;
        case 1:
            c.setPosition(in.ConsumeIntegralInRange<int>(0, length), QTextCursor::KeepAnchor);
            c.removeSelectedText();
            break;
        case 2: {
            static const char* const pieces[] = { "\"", "(*", ")", "]", "[", "\n", "%", "(", "%\"", "\n\"\n" };
            c.insertText(QString::fromLatin1(pieces[in.ConsumeIntegralInRange<int>(0, 9)]));
            break;
        }
        default:
            hl->rehighlightBlock(doc.findBlockByNumber(in.ConsumeIntegralInRange<int>(0, doc.blockCount() - 1)));
            break;
        }
        checkStates(doc);
    }
    hl->rehighlight();
    checkStates(doc);
    return 0;
}
