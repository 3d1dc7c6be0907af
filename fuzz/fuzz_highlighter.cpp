// Highlighter over a whole document; then the text is edited so that lines are
// coloured again with carried-over states.
#include <LispHighlighter.h>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

static QGuiApplication* s_app = nullptr;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    s_app = new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QTextDocument doc;
    Lisp::Highlighter* hl = new Lisp::Highlighter(&doc);
    doc.setPlainText(QString::fromLatin1(reinterpret_cast<const char*>(data), int(size)));
    // Without an event loop the delayed first pass never runs; colour explicitly.
    hl->rehighlight();
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("(\"[ "));
    hl->rehighlight();
    return 0;
}
