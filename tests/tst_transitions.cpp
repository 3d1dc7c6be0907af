// The window driven headless across changes of the shown text: another file, a file that
// cannot be opened, another project, a generated window. Each must leave the viewer's
// current list, its painted marks and the Xref and Properties docks as they belong to the
// text shown, never to the text before.
#include "LispParenscope.h"
#include "WindowAccess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

namespace {

class Window : public WindowAccess
{
public:
    int runs() const { return logLines().filter(QStringLiteral("INF: parsed ")).size(); }
    QTreeWidgetItem* treeItem(const QString& text) const
    {
        const QList<QTreeWidgetItem*> found = d_tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    // The Xref and Properties docks as the user sees them: titles, rows, bold and grey.
    QStringList docks() const
    {
        QStringList res;
        res << QStringLiteral("xref: ") + d_xrefTitle->text();
        for (int i = 0; i < d_xref->topLevelItemCount(); i++) {
            const QTreeWidgetItem* item = d_xref->topLevelItem(i);
            res << QStringLiteral("  %1%2%3").arg(item->text(0),
                                                  item->font(0).bold() ? QStringLiteral(" bold") : QString(),
                                                  item->foreground(0).color() == Qt::gray ? QStringLiteral(" grey")
                                                                                         : QString());
        }
        res << QStringLiteral("props: ") + d_propsTitle->text();
        for (int i = 0; i < d_props->topLevelItemCount(); i++)
            res << QStringLiteral("  %1 = %2").arg(d_props->topLevelItem(i)->text(0), d_props->topLevelItem(i)->text(1));
        return res;
    }
};

// What the extra selections of a viewer paint: full-width ones by their line, the others by
// colour and the text they cover. A selection that covers nothing paints nothing.
QStringList painted(const QPlainTextEdit* view)
{
    QStringList res;
    for (const QTextEdit::ExtraSelection& s : view->extraSelections()) {
        const QString bg = s.format.background().color().name();
        if (s.format.boolProperty(QTextFormat::FullWidthSelection))
            res << QStringLiteral("line %1 %2").arg(s.cursor.blockNumber() + 1).arg(bg);
        else if (s.cursor.hasSelection())
            res << QStringLiteral("%1 \"%2\"").arg(bg, s.cursor.selectedText());
    }
    return res;
}

QString currentLine(int line)
{
    return QStringLiteral("line %1 %2").arg(line).arg(QColor(Qt::yellow).lighter(170).name());
}

QString nesting(int depth, const QString& text)
{
    return QStringLiteral("%1 \"%2\"").arg(QColor(Qt::red).lighter(195 - 5 * depth).name(), text);
}

// A click at a 0-based line and column of the viewer's text.
void clickAt(QPlainTextEdit* view, int line, int col, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTextCursor c(view->document()->findBlockByNumber(line));
    c.setPosition(c.position() + col);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, view->cursorRect(c).center());
}

// A double-click as the platform delivers it: a click, then the second press as a double-click.
void doubleClick(QTreeWidget* tree, QTreeWidgetItem* item, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QPoint at = tree->visualItemRect(item).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, mods, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, mods, at);
}

bool copyDir(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QStringList names = QDir(from).entryList(QDir::Files);
    for (const QString& name : names)
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    return true;
}

Parenscope::Viewer* generatedView(const QString& path)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == path + QStringLiteral(" - Generated"))
            return dynamic_cast<Parenscope::Viewer*>(top);
    return nullptr;
}

} // namespace

class TestTransitions : public QObject
{
    Q_OBJECT
    QScopedPointer<QTemporaryDir> d_tmp;
    QString d_first;
    QString d_second;
    QScopedPointer<Window> d_win;

    QString first(const QString& name) const { return d_first + QLatin1Char('/') + name; }
    bool openAndRun(const QString& dir);
    bool showP1OnAtom(int line, int col);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void otherFileShowsNoNestingOfTheFileBefore();
    void openingAProjectKeepsTheDocks();
    void textOfNoFileLooksNothingUp();
    void transitions_data();
    void transitions();
};

void TestTransitions::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("ParenscopeTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Parenscope"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.3.8"));
    QSettings().clear();
}

void TestTransitions::init()
{
    // A copy, so that a file can vanish after the run.
    d_tmp.reset(new QTemporaryDir);
    QVERIFY(d_tmp->isValid());
    d_first = d_tmp->filePath(QStringLiteral("first"));
    d_second = d_tmp->filePath(QStringLiteral("second"));
    QVERIFY(copyDir(QStringLiteral(PARENSCOPE_TEST_DATA "/app/stale/first"), d_first));
    QVERIFY(copyDir(QStringLiteral(PARENSCOPE_TEST_DATA "/app/stale/second"), d_second));
    d_win.reset(new Window);
}

void TestTransitions::cleanup()
{
    d_win.reset();
    d_tmp.reset();
    QSettings().clear();
}

bool TestTransitions::openAndRun(const QString& dir)
{
    const int before = d_win->runs();
    d_win->open(dir);
    return QTest::qWaitFor([&] { return d_win->runs() > before; }, 5000);
}

// P1 shown from the Source Tree and a click on an atom of a nested list.
bool TestTransitions::showP1OnAtom(int line, int col)
{
    Window* w = d_win.data();
    QTreeWidgetItem* p1 = w->treeItem(QStringLiteral("P1"));
    if (p1 == nullptr)
        return false;
    doubleClick(w->d_tree, p1);
    if (w->d_view->getPath() != first(QStringLiteral("P1")))
        return false;
    clickAt(w->d_view, line, col);
    return w->d_view->currentList() != nullptr;
}

void TestTransitions::otherFileShowsNoNestingOfTheFileBefore()
{
    // P1's first form spans three lines, P2's one line.
    Window* w = d_win.data();
    QVERIFY(openAndRun(d_first));
    QVERIFY(showP1OnAtom(6, 13)); // BETA in (GAMMA (BETA X))
    const QString beta = QColor(237, 235, 243).name() + " \"BETA\"";
    QCOMPARE(painted(w->d_view), QStringList() << currentLine(7) << nesting(0, "(BETA X)") << beta << beta);
    const QStringList docks = w->docks();
    QCOMPARE(docks.mid(0, 3), QStringList() << "xref: Atom BETA" << "  P1 (7:13 call) bold" << "  P1 (10:6 param)");

    doubleClick(w->d_tree, w->treeItem("P2"));
    QCOMPARE(w->d_view->getPath(), first("P2"));
    QVERIFY(w->d_view->currentList() == nullptr);
    QCOMPARE(painted(w->d_view), QStringList() << currentLine(1));
    QCOMPARE(w->docks(), docks);

    // The first cursor move in P2 looks up P2's forms.
    clickAt(w->d_view, 0, 2);
    QCOMPARE(w->d_xrefTitle->text(), QString("Atom FILECREATED"));
    QCOMPARE(painted(w->d_view).mid(0, 2), QStringList() << currentLine(1)
                                                         << nesting(0, "(FILECREATED \"2-Jan-90\" P2.;1)"));
}

void TestTransitions::openingAProjectKeepsTheDocks()
{
    Window* w = d_win.data();
    QVERIFY(openAndRun(d_first));
    QVERIFY(showP1OnAtom(6, 6)); // GAMMA
    const QStringList docks = w->docks();
    QCOMPARE(docks.mid(0, 2), QStringList() << "xref: Atom GAMMA" << "  P1 (7:6 param) bold");
    QVERIFY(docks.contains("props: Atom GAMMA"));
    QVERIFY(docks.contains("  K = 1"));

    w->open(d_second);
    QCOMPARE(w->docks(), docks);
    QVERIFY(w->d_view->toPlainText().isEmpty());
    QVERIFY(w->d_view->currentList() == nullptr);
    QCOMPARE(painted(w->d_view), QStringList() << currentLine(1));
    QVERIFY(QTest::qWaitFor([w] { return w->runs() == 2; }, 5000));
    QCOMPARE(w->docks(), docks);
}

void TestTransitions::textOfNoFileLooksNothingUp()
{
    Window* w = d_win.data();
    QVERIFY(openAndRun(d_first));
    QVERIFY(QFile::remove(first("P2")));
    QVERIFY(showP1OnAtom(6, 6));
    const QStringList docks = w->docks();

    // The message stands for no file: a click in it makes nothing of P1 current.
    doubleClick(w->d_tree, w->treeItem("P2"));
    QCOMPARE(w->d_view->toPlainText(), QString("; cannot open file %1").arg(first("P2")));
    clickAt(w->d_view, 0, 5);
    QCOMPARE(w->d_view->textCursor().positionInBlock(), 5);
    QVERIFY(w->d_view->currentList() == nullptr);
    QCOMPARE(painted(w->d_view), QStringList() << currentLine(1));
    QCOMPARE(w->docks(), docks);

    // Nor does a Ctrl+click in the empty text after the same project is opened again.
    QVERIFY(showP1OnAtom(6, 6));
    QVERIFY(openAndRun(d_first));
    QVERIFY(w->d_view->toPlainText().isEmpty());
    const int depth = w->d_backStack.size();
    clickAt(w->d_view, 0, 0, Qt::ControlModifier);
    QVERIFY(w->d_view->currentList() == nullptr);
    QCOMPARE(w->d_backStack.size(), depth);
    QCOMPARE(w->docks(), docks);
}

void TestTransitions::transitions_data()
{
    // 'text' names what the central viewer shows afterwards: a file's content, the message
    // for a file that cannot be opened, nothing, or the text before.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("text");
    QTest::newRow("file to file") << "P2" << "file P2";
    QTest::newRow("file to a file that cannot be opened") << "missing P2" << "message P2";
    QTest::newRow("project to project") << "open second" << "empty";
    QTest::newRow("project to the same project") << "open first" << "empty";
    QTest::newRow("generated window") << "generate P2" << "unchanged";
}

void TestTransitions::transitions()
{
    QFETCH(QString, step);
    QFETCH(QString, text);
    Window* w = d_win.data();
    QVERIFY(openAndRun(d_first));
    QVERIFY(showP1OnAtom(6, 6)); // GAMMA in (GAMMA (BETA X))
    const QStringList docks = w->docks();
    const QStringList marks = painted(w->d_view);
    QCOMPARE(marks.mid(0, 3), QStringList() << currentLine(7) << nesting(0, "(GAMMA (BETA X))")
                                            << nesting(1, "(BETA X)"));
    const Lisp::Reader::List* list = w->d_view->currentList();
    const QString before = w->d_view->toPlainText();

    const QString p2 = first("P2");
    bool run = false;
    if (step == "P2") {
        doubleClick(w->d_tree, w->treeItem("P2"));
    } else if (step == "missing P2") {
        QVERIFY(QFile::remove(p2));
        doubleClick(w->d_tree, w->treeItem("P2"));
    } else if (step == "open second") {
        w->open(d_second);
        run = true;
    } else if (step == "open first") {
        w->open(d_first);
        run = true;
    } else if (step == "generate P2") {
        doubleClick(w->d_tree, w->treeItem("P2"), Qt::ControlModifier);
    } else {
        QFAIL("unknown step");
    }

    for (int pass = 0; pass < (run ? 2 : 1); pass++) {
        if (pass == 1)
            QVERIFY(QTest::qWaitFor([w] { return w->runs() == 2; }, 5000));
        QCOMPARE(w->docks(), docks);
        if (text == "unchanged") {
            QCOMPARE(w->d_view->toPlainText(), before);
            QVERIFY(w->d_view->currentList() == list);
            QCOMPARE(painted(w->d_view), marks);
            Parenscope::Viewer* gen = generatedView(p2);
            QVERIFY(gen);
            QVERIFY(gen->toPlainText().startsWith("(FILECREATED"));
            QVERIFY(gen->currentList() == nullptr);
            QCOMPARE(painted(gen), QStringList() << currentLine(1));
            continue;
        }
        if (text == "file P2") {
            QFile f(p2);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(w->d_view->toPlainText(), decode(f.readAll()));
            QCOMPARE(w->d_view->getPath(), p2);
        } else if (text == "message P2") {
            QCOMPARE(w->d_view->toPlainText(), QString("; cannot open file %1").arg(p2));
        } else {
            QVERIFY(w->d_view->toPlainText().isEmpty());
        }
        QVERIFY(w->d_view->currentList() == nullptr);
        QCOMPARE(painted(w->d_view), QStringList() << currentLine(1));
    }
}

QTEST_MAIN(TestTransitions)
#include "tst_transitions.moc"
