// The window's Search dock driven headless (Ctrl+Alt+F, the options, results by file with
// the match marked, a click that goes there and is recorded), and the viewer as a reader
// expects it: the cursor keys, the font size, Copy Location and Open in Editor.
#include "LispParenscope.h"
#include "WindowAccess.h"
#include "LispSearchDock.h"
#include "LispStartPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTreeView>

// The using declarations open members of Parenscope to the tests, and the helpers turn the
// window's state into plain values that QCOMPARE can print.
class SearchWindow : public WindowAccess
{
public:
    using Parenscope::d_search;
    using Parenscope::handleCopyLocation;
    using Parenscope::handleOpenInEditor;
    // The column is x and the line is y, both 0-based, so the place 10:11 of a result row reads as
    // QPoint(10, 9).
    QPoint cursorPos() const
    {
        int line = -1, col = -1;
        d_view->getCursorPosition(&line, &col);
        return QPoint(col, line);
    }
    // Takes 0-based numbers: putCursor(8, 5) stands at the place 9:6.
    void putCursor(int line, int col) { d_view->setCursorPosition(line, col, false); }
    // Looks for the line anywhere in the log, so it tells of a first run only. That is enough
    // here, because openProject() waits on a window it has just made.
    bool parsed() const { return d_msgLog->toPlainText().contains(QLatin1String("INF: parsed ")); }
    QString message() const { return statusBar()->currentMessage(); }
};

// Each test drives its own window through openProject(). The windows share the project directory
// and the QSettings store, and cleanup() empties the store so that no font or editor command
// reaches the next test.
class TestSearch : public QObject
{
    Q_OBJECT
    QString d_project;
    QScopedPointer<SearchWindow> d_win;
    // Returns null when the run or the activation takes longer than five seconds. QVERIFY returns
    // from a void function and can't be used inside, so each caller has to check the pointer.
    SearchWindow* openProject();
    QString path(const QString& rel) const { return d_project + QLatin1Char('/') + rel; }

private slots:
    void initTestCase();
    void cleanup();
    void searchDock_data();
    void searchDock();
    void resultOpensAndIsRecorded();
    void badPatternAndNewProject();
    void viewerKeys_data();
    void viewerKeys();
    void fontSize_data();
    void fontSize();
    void keysListed();
    void copyLocation();
    void openInEditor_data();
    void openInEditor();
};

void TestSearch::initTestCase()
{
    // The names must be set before the first QSettings(), which picks its store by them. With the
    // names in place, clear() empties the store of this test and no other.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("ParenscopeSearchTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Parenscope"));
    QSettings().clear();
    d_project = QDir(QStringLiteral(PARENSCOPE_TEST_DATA "/nav/project")).absolutePath();
    // A failure here stops the whole run, so a wrong data path shows up once instead of as a
    // timeout in each test.
    QVERIFY(QFileInfo(path("CORE")).isFile());
}

void TestSearch::cleanup()
{
    // The window goes first, so that anything it stores while closing is cleared as well.
    d_win.reset();
    QSettings().clear();
}

SearchWindow* TestSearch::openProject()
{
    // The new window is built before reset() deletes an old one. A test that needs the old one
    // gone first has to reset d_win itself, as fontSize() does.
    d_win.reset(new SearchWindow);
    d_win->open(d_project);
    // qWaitFor keeps the event loop turning, so the run can report to the window while the test
    // waits.
    if (!QTest::qWaitFor([this] { return d_win->parsed(); }, 5000))
        return nullptr;
    // Shortcuts and keyboard focus depend on the window being active, and the tests send keys
    // right after this returns.
    d_win->activateWindow();
    if (!QTest::qWaitForWindowActive(d_win.data()))
        return nullptr;
    return d_win.data();
}

void TestSearch::searchDock_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<bool>("whole");
    // The result tree flattened: a file's row as "NAME (count)", then its places as 1-based
    // ROW:COL. An empty list means that nothing is found.
    QTest::addColumn<QStringList>("found");

    QTest::newRow("literal") << "MID" << false << false << false
                             << QStringList { "CORE (3)", "5:6", "6:2", "10:6" };
    QTest::newRow("case as typed") << "leaf" << false << false << false << QStringList();
    QTest::newRow("case ignored, whole atoms, two files")
            << "leaf" << false << true << true
            << QStringList { "CORE (3)", "9:6", "11:2", "16:11", "MORE (2)", "3:2", "8:6" };
    QTest::newRow("part of an atom") << "COUNT" << false << false << false
                                     << QStringList { "CORE (3)", "8:11", "8:25", "15:8", "MORE (1)", "9:23" };
    QTest::newRow("whole atoms only") << "COUNT" << false << false << true << QStringList();
    QTest::newRow("regular expression") << "^\\(L\\w+" << true << false << false
                                        << QStringList { "CORE (1)", "11:1", "MORE (1)", "3:1" };
}

// Ctrl+Alt+F shows the dock with the pattern field focused; Enter searches; the results come
// grouped by file, each row "ROW:COL: line" with exactly the matched text marked.
void TestSearch::searchDock()
{
    QFETCH(QString, pattern);
    QFETCH(bool, regex);
    QFETCH(bool, ignoreCase);
    QFETCH(bool, whole);
    QFETCH(QStringList, found);
    SearchWindow* w = openProject();
    QVERIFY(w);
    SearchDock* dock = w->d_search;
    // The dock's parent is the QDockWidget around it, and that is the widget which is shown and
    // hidden.
    QVERIFY(!dock->parentWidget()->isVisible());
    QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    QVERIFY(dock->parentWidget()->isVisible());
    QCOMPARE(qobject_cast<QDockWidget*>(dock->parentWidget())->windowTitle(), QString("Search"));
    // Focus may arrive with a later event, so it is polled before any key goes to the field.
    QTRY_VERIFY(dock->edit()->hasFocus());
    // A changed option can start a search by itself, so the options are set before the pattern is
    // typed and before the spy exists. The spy's first signal is then meant to be the one for
    // Return.
    dock->regexBox()->setChecked(regex);
    dock->caseBox()->setChecked(ignoreCase);
    dock->wholeBox()->setChecked(whole);
    // Made before Return is pressed, or a quick search could finish unseen and the wait would time
    // out.
    QSignalSpy done(dock, &SearchDock::sigFinished);
    QTest::keyClicks(dock->edit(), pattern);
    QTest::keyClick(dock->edit(), Qt::Key_Return);
    QVERIFY(done.wait(5000));
    QTRY_VERIFY(!dock->isRunning());

    QStringList got;
    int matches = 0;
    const QAbstractItemModel* model = dock->results()->model();
    for (int i = 0; i < model->rowCount(); i++) {
        const QModelIndex file = model->index(i, 0);
        got << file.data().toString();
        QVERIFY(dock->results()->isExpanded(file));
        for (int j = 0; j < model->rowCount(file); j++) {
            const QModelIndex row = model->index(j, 0, file);
            const QString text = row.data().toString();
            // Takes the text up to the second colon: "8:11: (SETQ COUNTER ..." gives "8:11".
            // Colons later in the source line do no harm.
            const QString place = text.section(QLatin1Char(':'), 0, 1);
            got << place;
            // the line as the viewer shows it, the match marked
            const QStringList lines = [&] {
                // The line is read from the file again, so the row is checked against the disk and
                // not against the dock's own data. Latin-1 gives one character per byte, which
                // keeps the columns in step.
                QFile f(file.data(SearchDock::PathRole).toString());
                return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).split('\n') : QStringList();
            }();
            const int r = place.section(':', 0, 0).toInt();
            // The row shows the line without its indent, while the column still counts it. value()
            // gives an empty string for a row out of range, so a wrong number fails the comparison
            // instead of asserting.
            QCOMPARE(text, place + ": " + lines.value(r - 1).trimmed());
            // The mark counts from the start of the row's text. For 8:11 the prefix "8:11: " takes
            // 6 characters and 4 blanks are trimmed, so COUNTER begins at 6 + 10 - 4 = 12.
            const QString marked = text.mid(row.data(SearchDock::MarkStartRole).toInt(),
                                            row.data(SearchDock::MarkLengthRole).toInt());
            // the marked text is a whole match of the pattern (a line anchor taken off)
            const QString exact = regex ? QString(pattern).remove(QRegularExpression("^\\^"))
                                        : QRegularExpression::escape(pattern);
            // Inside the loop this name hides the bool of the data row. The group keeps both
            // anchors around the entire pattern, even if it holds an alternation.
            const QRegularExpression whole("\\A(?:" + exact + ")\\z", ignoreCase ? QRegularExpression::CaseInsensitiveOption
                                                                                    : QRegularExpression::NoPatternOption);
            QVERIFY2(whole.match(marked).hasMatch(), qPrintable(marked));
            matches++;
        }
    }
    QCOMPARE(got, found);
    // The signal carries the number of matches; the rows for files are not counted in it.
    QCOMPARE(done.at(0).at(0).toInt(), matches);
    QVERIFY(dock->status()->text().startsWith(QStringLiteral("%1 matches").arg(matches)));
}

void TestSearch::resultOpensAndIsRecorded()
{
    SearchWindow* w = openProject();
    QVERIFY(w);
    // Starting in the other file makes the click a real change of file, and gives Alt+Left a place
    // to return to that differs from the result in both file and position.
    w->showFile(path("MORE"));
    w->putCursor(5, 2);
    QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    SearchDock* dock = w->d_search;
    QSignalSpy done(dock, &SearchDock::sigFinished);
    QTest::keyClicks(dock->edit(), "SUB1");
    QTest::keyClick(dock->edit(), Qt::Key_Return);
    QVERIFY(done.wait(5000));
    QTreeView* tree = dock->results();
    // The first child of the first file. Top-level rows are files, and the matches hang below
    // them.
    const QModelIndex row = tree->model()->index(0, 0, tree->model()->index(0, 0));
    QCOMPARE(row.data().toString(), QString("10:11: (MID (SUB1 N))))"));
    // Item views take mouse events on the viewport, and visualRect() is in the viewport's
    // coordinates.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(row).center());
    QCOMPARE(w->d_view->getPath(), path("CORE"));
    // 10:11 counted from 0, with the column first.
    QCOMPARE(w->cursorPos(), QPoint(10, 9));
    QTest::keyClick(w->d_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(w->d_view->getPath(), path("MORE"));
    QCOMPARE(w->cursorPos(), QPoint(2, 5));
}

void TestSearch::badPatternAndNewProject()
{
    SearchWindow* w = openProject();
    QVERIFY(w);
    SearchDock* dock = w->d_search;
    dock->regexBox()->setChecked(true);
    // As an expression this is a group that is never closed. As literal text it is a valid
    // pattern, which the second half of the test uses.
    dock->edit()->setText("(MID");
    QTest::keyClick(dock->edit(), Qt::Key_Return);
    // Checked without waiting: a bad pattern must be turned down before any search starts.
    QVERIFY(!dock->isRunning());
    QVERIFY2(dock->status()->text().startsWith("Not a pattern"), qPrintable(dock->status()->text()));
    QCOMPARE(dock->results()->model()->rowCount(), 0);

    QSignalSpy done(dock, &SearchDock::sigFinished);
    dock->regexBox()->setChecked(false); // a changed option searches again
    QVERIFY(done.wait(5000));
    QCOMPARE(dock->results()->model()->rowCount(), 1);
    // Even the same directory counts as a new project. The results must be gone when open()
    // returns, without waiting for the run.
    w->open(d_project);
    QCOMPARE(dock->results()->model()->rowCount(), 0);
}

void TestSearch::viewerKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    // Column first, then line, both 0-based, as cursorPos() gives them.
    QTest::addColumn<QPoint>("to");
    // from column 4 of line 8 (0-based 7), "    (SETQ COUNTER (PLUS COUNTER 1))"
    QTest::newRow("Home") << int(Qt::Key_Home) << int(Qt::NoModifier) << QPoint(0, 7);
    QTest::newRow("End") << int(Qt::Key_End) << int(Qt::NoModifier) << QPoint(35, 7);
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << int(Qt::ControlModifier) << QPoint(0, 0);
    // The text ends with a line break, so its end is column 0 of an empty last line.
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << QPoint(0, 17);
    QTest::newRow("Right") << int(Qt::Key_Right) << int(Qt::NoModifier) << QPoint(5, 7);
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << QPoint(4, 8);
}

// The viewer stays read-only, with a cursor drawn and moved by the keys.
void TestSearch::viewerKeys()
{
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(QPoint, to);
    SearchWindow* w = openProject();
    QVERIFY(w);
    w->showFile(path("CORE"));
    QVERIFY(w->d_view->isReadOnly());
    // Without this flag a read-only text edit doesn't move its cursor by the keys.
    QVERIFY(w->d_view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QVERIFY(w->d_view->cursorWidth() > 0);
    // The starting place that the targets in viewerKeys_data() are counted from.
    w->putCursor(7, 4);
    w->d_view->setFocus();
    const QString text = w->d_view->toPlainText();
    QTest::keyClick(w->d_view, Qt::Key(key), Qt::KeyboardModifiers(mods));
    QCOMPARE(w->cursorPos(), to);
    QCOMPARE(w->d_view->toPlainText(), text);
    // A printable key is the test of read-only in practice: the flag could be set and the text
    // still change.
    QTest::keyClicks(w->d_view, "X");
    QCOMPARE(w->d_view->toPlainText(), text);
}

void TestSearch::fontSize_data()
{
    QTest::addColumn<QString>("keys"); // + larger, - smaller, 0 reset
    QTest::addColumn<int>("change");
    QTest::newRow("larger") << "+" << 1;
    QTest::newRow("larger twice") << "++" << 2;
    QTest::newRow("smaller") << "-" << -1;
    QTest::newRow("larger, then back") << "++0" << 0;
    QTest::newRow("reset, then larger") << "+0+" << 1;
}

// Ctrl+= and Ctrl+- change the viewer's font by a point, Ctrl+0 goes back; the size is kept
// as the font is and comes back in the next window.
void TestSearch::fontSize()
{
    QFETCH(QString, keys);
    QFETCH(int, change);
    SearchWindow* w = openProject();
    QVERIFY(w);
    w->showFile(path("CORE"));
    const qreal before = w->d_view->font().pointSizeF();
    for (const QChar k : keys) {
        if (k == '+')
            QTest::keyClick(w->d_view, Qt::Key_Equal, Qt::ControlModifier);
        else if (k == '-')
            QTest::keyClick(w->d_view, Qt::Key_Minus, Qt::ControlModifier);
        else
            QTest::keyClick(w->d_view, Qt::Key_0, Qt::ControlModifier);
    }
    QCOMPARE(w->d_view->font().pointSizeF(), before + change);
    // When the size ends where it began, the stored value is left unchecked; the next window's
    // font is still compared.
    if (change != 0)
        QCOMPARE(QSettings().value("CodeEditor/Font").value<QFont>().pointSizeF(), before + change);
    // Closes the first window before the second is built, so that the second can get the size from
    // the settings alone.
    d_win.reset();
    w = openProject();
    QVERIFY(w);
    QCOMPARE(w->d_view->font().pointSizeF(), before + change);
}

// F1's list names the keys of the search and the viewer.
void TestSearch::keysListed()
{
    SearchWindow* w = openProject();
    QVERIFY(w);
    QTest::keyClick(w->d_view, Qt::Key_F1);
    KeyHelp* help = w->findChild<KeyHelp*>();
    QVERIFY(help);
    QTableWidget* table = help->findChild<QTableWidget*>();
    QStringList keys;
    for (int i = 0; i < table->rowCount(); i++)
        keys << table->item(i, 0)->text();
    // contains() compares entire cells, so a pair such as "Home, End" must stand in one row,
    // written exactly like this.
    for (const char* k : { "CTRL+ALT+F", "CTRL+SHIFT+F", "Home, End", "CTRL+Home, CTRL+End", "CTRL+=, CTRL+-", "CTRL+0" })
        QVERIFY2(keys.contains(k), k);
}

void TestSearch::copyLocation()
{
    SearchWindow* w = openProject();
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(8, 5);
    w->handleCopyLocation();
    QCOMPARE(QApplication::clipboard()->text(), QString("CORE:9:6"));
}

void TestSearch::openInEditor_data()
{
    // EDIT stands for the path of the test's script and FILE for the path of CORE; openInEditor()
    // puts both in. The line and column come from the cursor at 9:6.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("visual");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("args"); // what the editor was given, or the message when none is started

    QTest::newRow("VISUAL first") << "" << "EDIT --visual" << "EDIT --editor" << "--visual +9 FILE";
    QTest::newRow("EDITOR without VISUAL") << "" << "" << "EDIT" << "+9 FILE";
    // A command with places gets the values there and nothing added. Without them, as in the next
    // row, "+9" and the file are appended.
    QTest::newRow("the setting first, with places")
            << "EDIT --file=%f --at %l:%c" << "EDIT --visual" << "" << "--file=FILE --at 9:6";
    QTest::newRow("the setting without places") << "EDIT -n" << "" << "" << "-n +9 FILE";
    QTest::newRow("no editor") << "" << "" << "" << "No editor to open the file in";
    QTest::newRow("an editor that cannot start") << "/nonexistent/editor" << "" << "" << "Cannot start the editor";
}

// The command is run detached with the file and line of the cursor.
void TestSearch::openInEditor()
{
    QFETCH(QString, setting);
    QFETCH(QString, visual);
    QFETCH(QString, editor);
    QFETCH(QString, args);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString script = tmp.filePath("edit.sh");
    const QString out = tmp.filePath("args");
    {
        // The inner block closes the file before it is run. Linux refuses to execute a file that
        // is still open for writing.
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script writes to a second name and renames it, so the awaited file appears with its
        // content complete. "$*" joins the arguments with blanks, which is the form of the args
        // column.
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(out).toUtf8());
    }
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto named = [&](QString s) { return s.replace("EDIT", script); };
    const QByteArray oldVisual = qgetenv("VISUAL"), oldEditor = qgetenv("EDITOR");
    // An empty value has to count as no editor; the rows rely on this to skip a variable.
    qputenv("VISUAL", named(visual).toUtf8());
    qputenv("EDITOR", named(editor).toUtf8());
    if (!setting.isEmpty())
        QSettings().setValue("Viewer/EditorCommand", named(setting));

    SearchWindow* w = openProject();
    QVERIFY(w);
    w->showFile(path("CORE"));
    w->putCursor(8, 5);
    w->handleOpenInEditor();
    qputenv("VISUAL", oldVisual);
    qputenv("EDITOR", oldEditor);
    // Rows without FILE expect a message. No editor runs for them, so the test ends here and
    // doesn't wait for the script's output.
    if (!args.contains("FILE")) {
        QVERIFY2(w->message().startsWith(args), qPrintable(w->message()));
        QVERIFY(w->logLines().join('\n').contains("WRN: " + args));
        return;
    }
    // A detached process can't be waited for, so its output file is polled.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 5000);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()).trimmed(), QString(args).replace("FILE", path("CORE")));
}

// Builds a QApplication, which the widgets need.
QTEST_MAIN(TestSearch)

#include "tst_search.moc"
