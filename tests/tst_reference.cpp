// The paths that take tokens straight from the lexer's buffer against the character-by-
// character reading they stand for: every file under tests/data, and the shared corpora when
// present, read once from memory and once through a device that delivers one byte per read,
// must give the same tokens with the same positions, the same forms and the same
// occurrences and properties. Of the corpora's files only the beginning is taken, up to a
// line end within the first 4 kB: reading a byte per read costs a refill of the buffer per
// byte, and their tens of megabytes would take minutes.
#include "LispFileHeader.h"
#include "LispLexer.h"
#include "LispReader.h"
#include "OneByteDevice.h"

#include <QBuffer>
#include <QDirIterator>
#include <QtTest>

using Lisp::Lexer;
using Lisp::Reader;
using Lisp::Token;

namespace {

QString describe(const Token& t)
{
    return QString("%1 %2 %3:%4 %5").arg(t.type).arg(t.len).arg(t.pos.row()).arg(t.pos.col())
            .arg(QString::fromLatin1(t.val.toHex()));
}

// Every token of the input up to the end or the first error, comments included.
QStringList tokensOf(QIODevice* in, Lisp::Syntax syntax)
{
    Lexer lex;
    lex.setSyntax(syntax);
    lex.setIgnoreComments(false);
    lex.setStream(in, "f");
    QStringList out;
    for (;;) {
        const Token t = lex.nextToken();
        out << describe(t);
        if (!t.isValid())
            return out;
    }
}

// What a read gives: its error, its forms printed back with their positions, the occurrences
// by atom in their order, and the properties.
QStringList readingOf(QIODevice* in, Lisp::Syntax syntax)
{
    Reader r;
    const bool ok = r.read(in, "f", syntax);
    QStringList out;
    out << QString("ok %1 error %2 at %3:%4").arg(ok).arg(r.getError())
            .arg(r.getErrorPos().row()).arg(r.getErrorPos().col());
    QString forms;
    QTextStream ts(&forms);
    r.getTop().print(ts);
    ts.flush();
    out << forms;
    for (int i = 0; i < r.xrefAtomCount(); i++) {
        QString refs = QString::fromLatin1(r.xrefAtom(i));
        for (const Reader::Ref& ref : r.xrefList(i))
            refs += QString(" %1:%2+%3/%4").arg(ref.pos.row()).arg(ref.pos.col()).arg(ref.len).arg(ref.kind);
        out << refs;
    }
    QStringList props;
    for (auto a = r.getProps().cbegin(); a != r.getProps().cend(); ++a)
        for (auto p = a.value().cbegin(); p != a.value().cend(); ++p)
            props << QString("%1 %2 %3").arg(a.key(), p.key(), QString::fromLatin1(p.value().toString(true)));
    props.sort();
    return out + props;
}

void addFiles(const QString& root, const QString& label)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& f : qAsConst(files))
        QTest::newRow(qPrintable(label + "/" + QDir(root).relativeFilePath(f))) << f;
}

} // namespace

class TestReference : public QObject
{
    Q_OBJECT
private slots:
    void fixtures_data();
    void fixtures();
    void shared_data();
    void shared();

private:
    void compare(const QString& path, int limit = -1);
};

void TestReference::compare(const QString& path, int limit)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
    QByteArray bytes = f.readAll();
    if (limit >= 0 && bytes.size() > limit) {
        const int cut = qMax(bytes.lastIndexOf('\n', limit), bytes.lastIndexOf('\r', limit));
        bytes.truncate(cut > 0 ? cut + 1 : limit);
    }

    // each file in the syntax its header names, as a run reads it
    const Lisp::Syntax syntax = Lisp::FileHeader::parse(bytes).syntax();
    QBuffer whole(&bytes);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QStringList buffered = tokensOf(&whole, syntax);
    OneByteDevice slow(bytes);
    QVERIFY(slow.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const QStringList byteByByte = tokensOf(&slow, syntax);
    QCOMPARE(byteByByte, buffered);
    if (buffered.last().startsWith(QString::number(Token::EoF) + ' '))
        QCOMPARE(slow.deliveries(), bytes.size());

    QBuffer whole2(&bytes);
    QVERIFY(whole2.open(QIODevice::ReadOnly));
    OneByteDevice slow2(bytes);
    QVERIFY(slow2.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(readingOf(&slow2, syntax), readingOf(&whole2, syntax));
}

void TestReference::fixtures_data()
{
    QTest::addColumn<QString>("path");
    addFiles(QStringLiteral(PARENSCOPE_TEST_DATA), "data");
}

void TestReference::fixtures()
{
    QFETCH(QString, path);
    compare(path);
}

void TestReference::shared_data()
{
    QTest::addColumn<QString>("path");
    const QString shared = QStringLiteral(PARENSCOPE_SHARED_DIR);
    bool any = false;
    for (const char* dir : { "bench/medley", "corpus/lispusers", "corpus/library" }) {
        const QString root = shared + "/" + dir;
        if (QFileInfo(root).isDir()) {
            addFiles(root, dir);
            any = true;
        }
    }
    if (!any)
        QTest::newRow("none") << QString();
}

void TestReference::shared()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP("no shared corpora next to the project");
    compare(path, 4 * 1024);
}

QTEST_GUILESS_MAIN(TestReference)
#include "tst_reference.moc"
