/*
 * Drives a real CodeEditor with synthetic mouse, key and dialog input and checks its text, cursor,
 * history, painting, menu and stored settings. TestEditor opens the editor's protected parts and
 * counts its callbacks, while answerDialog arranges the reply to a modal dialog before the call
 * that opens it. The tests share one settings store, kept in a temporary directory and emptied
 * before each test, since an editor reads its font and number setting from there. Lines and
 * columns are counted from 0, except where a dialog asks for a line number, and a QPoint often
 * holds a line in x and a column in y.
 */
#include <GuiTools/AutoMenu.h>
#include <GuiTools/CodeEditor.h>
#include <GuiTools/UiFunction.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <functional>

// Opens the protected parts of the editor to the tests.
class TestEditor : public CodeEditor
{
public:
    explicit TestEditor(QWidget* parent = nullptr) : CodeEditor(parent) {}

    using CodeEditor::contentOffset;
    using CodeEditor::countIndent;
    using CodeEditor::d_curLine;
    using CodeEditor::d_lineMarks;
    using CodeEditor::d_linkCol;
    using CodeEditor::d_linkLine;
    using CodeEditor::d_links;
    using CodeEditor::firstVisibleBlock;
    using CodeEditor::fixIndents;
    using CodeEditor::lineText;
    using CodeEditor::pdfFileName;
    using CodeEditor::selectLines;
    using CodeEditor::selectRange;
    using CodeEditor::setIndentation;

    // Raised by the updateModel override below, which does nothing else, so a test sees how often
    // the editor asked for a new model.
    int modelUpdates = 0;
    QList<int> doubleClicked;

    // Finds the area by position, one pixel inside the top left corner of the editor's contents.
    // childAt finds visible children only, so the editor must have been shown first.
    QWidget* numberArea() const { return childAt(contentsRect().topLeft() + QPoint(1, 1)); }
    // Middle of line's row, in the coordinates of the number area (same rows as the viewport).
    int rowY(int line) const
    {
        // The block's geometry is relative to the content, and adding contentOffset turns it into
        // viewport coordinates. The result therefore follows the scroll position, and for a line
        // scrolled out of view it lies outside the viewport.
        const QTextBlock b = document()->findBlockByNumber(line);
        const QRectF r = blockBoundingGeometry(b).translated(contentOffset());
        return int(r.top() + r.height() / 2);
    }
    // Gives the line as x and the column as y, both from 0, the same order in which the test
    // tables write their places. For a selection this is the moving end, not the anchor.
    QPoint cursorAt() const
    {
        const QTextCursor c = textCursor();
        return QPoint(c.blockNumber(), c.positionInBlock());
    }
    // Compares the whole text of the entry, including the ampersand of a mnemonic and trailing
    // dots, as in "&Goto...". Gives null when no entry matches or when installDefaultPopup has not
    // been called, since the menu does not exist before that.
    Gui::UiFunction* command(const QString& text) const
    {
        const auto menu = findChild<Gui::AutoMenu*>();
        if (menu == nullptr)
            return nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == text)
                return qobject_cast<Gui::UiFunction*>(a);
        }
        return nullptr;
    }
    // Calls prepare first, so that the entry's state is worked out for the editor as it is now
    // without opening the menu. A command that is not found counts as disabled.
    bool enabled(const QString& text) const
    {
        Gui::UiFunction* f = command(text);
        if (f == nullptr)
            return false;
        f->prepare();
        return f->isEnabled();
    }

protected:
    void updateModel() override { ++modelUpdates; }
    void numberAreaDoubleClicked(int line) override { doubleClicked.append(line); }
};

// Answers the next modal dialog once it is up, then accepts or rejects it.
static void answerDialog(const std::function<void(QDialog*)>& answer)
{
    // A modal dialog blocks its caller, so this must be called before the code that opens the
    // dialog; the timer then fires inside the dialog's own event loop. It has no parent and
    // deletes itself once it has found a dialog, and until then it asks again every 10 ms.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The timer and the answer are captured by value because this function returns long before the
    // dialog appears. Answers may hold references to a test's locals, as the call that opens the
    // dialog returns only after it is closed.
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (d == nullptr)
            return;
        // Stopped before the answer runs, so that an answer which lets events through is not
        // entered a second time. The timer is still inside its own signal here, hence deleteLater
        // and not delete.
        timer->stop();
        timer->deleteLater();
        answer(d);
        if (d->isVisible()) { // the answer did not close it: fail the test rather than hang
            QTest::qFail("dialog still open after its answer", __FILE__, __LINE__);
            d->reject();
        }
    });
    timer->start();
}

static QString lines(int n)
{
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << QStringLiteral("line %1").arg(i);
    return l.join(QLatin1Char('\n'));
}

// Qt Test runs initTestCase once and init before each test function and each data row; a slot
// ending in _data fills the table for the test of the same name. The temporary directory is a
// member so that it lives as long as the tests do and is removed with the object.
class TestCodeEditor : public QObject
{
    Q_OBJECT
    QTemporaryDir d_settingsDir;

private slots:
    void initTestCase();
    void init();

    void defaultsWithEmptySettings();
    void painting();
    void numberAreaWidth_data();
    void numberAreaWidth();
    void numberAreaWidensAtOnce();
    void numberAreaClickDragShift();
    void numberAreaClickWhenScrolled();
    void numberAreaDoubleClick();
    void returnKeepsIndentation_data();
    void returnKeepsIndentation();
    void returnWithModifierInsertsNothing_data();
    void returnWithModifierInsertsNothing();
    void modelUpdateDebounced();

    void find_data();
    void find();
    void findDialogOffersSelection();
    void findAgainNeedsText();
    void goTo_data();
    void goTo();
    void goToKeepsColumnWithinLine_data();
    void goToKeepsColumnWithinLine();

    void indentation_data();
    void indentation();
    void setIndentLevelDialog();
    void countIndentSpecial_data();
    void countIndentSpecial();
    void tabKeys_data();
    void tabKeys();
    void controlTabReachesParent_data();
    void controlTabReachesParent();

    void history();
    void historyRevisit();
    void historyBranch();
    void historyRecordsOnlyRestingPlace();
    void historyKeys();
    void linkPressMovesAndRecords();
    void controlPressSwallowed();

    void menuEntries();
    void menuEnablement();
    void showLinenumbersPersists();
    void fontPersists();
    void exportPdfWritesNothing_data();
    void exportPdfWritesNothing();
    void robustOnOddInput();
};

void TestCodeEditor::initTestCase()
{
    // Everything here has to happen before the first QSettings or editor is made, because setPath
    // affects only settings objects created later. The organization and application names decide
    // which file a QSettings made without arguments opens.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(d_settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, d_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, d_settingsDir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("ParenscopeTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_codeeditor"));
}

void TestCodeEditor::init()
{
    QSettings set;
    // Guards the clear below: if the settings file lay outside the temporary directory, the check
    // would return from here before anything of the user's was wiped.
    QVERIFY2(set.fileName().startsWith(d_settingsDir.path()), qPrintable(set.fileName()));
    set.clear();
    set.sync();
}

void TestCodeEditor::defaultsWithEmptySettings()
{
    // With the store emptied by init, the values below come from the editor itself and not from a
    // font or number setting stored by another test. fontPersists and showLinenumbersPersists
    // cover the stored ones.
    TestEditor e;
    e.resize(300, 200);
    e.show();
    QCOMPARE(e.lineNumberAreaWidth(), 10);
    QCOMPARE(e.numberArea()->width(), 10);
    QCOMPARE(e.font().pointSize(), 9);
    QCOMPARE(e.font().styleHint(), QFont::TypeWriter);
    QCOMPARE(e.lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(!e.tabChangesFocus());
    QCOMPARE(e.tabStopDistance(), 30.0);
}

// Pixels of the image that differ from the colour.
static int pixelsOtherThan(const QImage& img, QColor c)
{
    // Each comparison adds 0 or 1, so a result of 0 means that the whole image has the one colour.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixelColor(x, y) != c;
    return n;
}

void TestCodeEditor::painting()
{
    TestEditor e;
    e.resize(300, 200);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    const QColor grey(224, 224, 224);
    // Hidden numbers: a plain grey strip, also on an empty document.
    QCOMPARE(pixelsOtherThan(e.numberArea()->grab().toImage(), grey), 0);
    e.setShowNumbers(true);
    QVERIFY(pixelsOtherThan(e.numberArea()->grab().toImage(), grey) > 0); // the number 1

    e.loadFromString(QStringLiteral("a\n        b\nc"));
    e.d_lineMarks.insert(1);
    e.d_curLine = 2;
    const QImage area = e.numberArea()->grab().toImage();
    QCOMPARE(area.pixelColor(1, e.rowY(1)), QColor(Qt::darkRed));
    // The current line's colour is looked for near the right edge. With a 'w' 7 pixels wide, m is
    // 9 and the pixel read has the index width - 7.
    const int m = e.fontMetrics().horizontalAdvance(QLatin1Char('w')) + 2;
    QCOMPARE(area.pixelColor(area.width() - m + 2, e.rowY(2)), QColor(Qt::yellow));
    QCOMPARE(area.pixelColor(1, e.rowY(0)), grey);

    // Indentation guides: line 1 has level 2, so guides at one and two tab stops in.
    e.setCharPerTab(4);
    const int tab = int(e.tabStopDistance());
    const int x = int(e.contentOffset().x()) + tab + 5;
    const QColor guide(Qt::lightGray);
    QCOMPARE(e.viewport()->grab().toImage().pixelColor(x, e.rowY(1)), guide);
    QVERIFY(e.viewport()->grab().toImage().pixelColor(x, e.rowY(0)) != guide); // level 0
    e.setPaintIndents(false);
    QVERIFY(e.viewport()->grab().toImage().pixelColor(x, e.rowY(1)) != guide);
}

void TestCodeEditor::numberAreaWidth_data()
{
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("digits");
    // An empty document still has one block, so it needs one digit. The step comes between 9 and
    // 10 lines, as the shown numbers count from 1.
    QTest::newRow("empty") << 0 << 1;
    QTest::newRow("9 lines") << 9 << 1;
    QTest::newRow("10 lines") << 10 << 2;
    QTest::newRow("100 lines") << 100 << 3;
}

void TestCodeEditor::numberAreaWidth()
{
    QFETCH(int, lineCount);
    QFETCH(int, digits);
    TestEditor e;
    e.resize(300, 200);
    e.show();
    e.setShowNumbers(true);
    e.loadFromString(lineCount == 0 ? QString() : lines(lineCount));
    // The width is one '9' for each digit plus 5 pixels: with a '9' 7 pixels wide, 100 lines give
    // 3 * 7 + 5 = 26. The viewport must begin exactly that far in, or text and numbers would
    // overlap or leave a gap. With numbers hidden the strip has a fixed width of 10.
    const int w = digits * e.fontMetrics().horizontalAdvance(QLatin1Char('9')) + 5;
    QCOMPARE(e.lineNumberAreaWidth(), w);
    QCOMPARE(e.numberArea()->width(), w);
    QCOMPARE(e.viewport()->geometry().left(), e.contentsRect().left() + w);
    e.setShowNumbers(false);
    QCOMPARE(e.numberArea()->width(), 10);
    QCOMPARE(e.viewport()->geometry().left(), e.contentsRect().left() + 10);
}

void TestCodeEditor::numberAreaWidensAtOnce()
{
    TestEditor e;
    e.resize(300, 200);
    e.show();
    e.setShowNumbers(true);
    e.loadFromString(lines(9));
    const int before = e.numberArea()->width();
    // The text is changed through a cursor on the document, not by key presses, and no events are
    // processed before the check. The area must therefore widen during the insertion itself, here
    // from one digit to two.
    QTextCursor c(e.document());
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral("\nline 9"));
    QCOMPARE(e.blockCount(), 10);
    QCOMPARE(e.numberArea()->width() - before, e.fontMetrics().horizontalAdvance(QLatin1Char('9')));
}

void TestCodeEditor::numberAreaClickDragShift()
{
    TestEditor e;
    e.resize(300, 300);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    e.loadFromString(lines(10));
    QWidget* area = e.numberArea();
    const auto block = [&](int l) { return e.document()->findBlockByNumber(l); };
    const auto start = [&](int l) { return block(l).position(); };
    const auto end = [&](int l) { return block(l).position() + block(l).length() - 1; };

    // A click selects the line with the cursor at its start.
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(3, e.rowY(5)));
    QCOMPARE(e.textCursor().anchor(), end(5));
    QCOMPARE(e.textCursor().position(), start(5));

    // Dragging up to line 2: from the end of line 5 to the start of line 2.
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(3, e.rowY(5)));
    // The event names no button as its cause but LeftButton as held, as a move during a drag does.
    // The move sent after the release names none as held.
    QMouseEvent move(QEvent::MouseMove, QPointF(3, e.rowY(2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QCOMPARE(e.textCursor().anchor(), end(5));
    QCOMPARE(e.textCursor().position(), start(2));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(3, e.rowY(3)));
    QCOMPARE(e.textCursor().position(), start(3));
    // After the release, moving the mouse selects nothing more.
    QMouseEvent after(QEvent::MouseMove, QPointF(3, e.rowY(8)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(area, &after);
    QCOMPARE(e.textCursor().position(), start(3));

    // Selection lines 3..5 with the cursor at its top (anchor at the end of line 5).
    e.selectLines(5, 3);
    // Shift-click below extends from the first line.
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, QPoint(3, e.rowY(7)));
    QCOMPARE(e.textCursor().anchor(), start(3));
    QCOMPARE(e.textCursor().position(), end(7));
    // Shift-click above, cursor at the bottom: extends from the first line.
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, QPoint(3, e.rowY(1)));
    QCOMPARE(e.textCursor().anchor(), end(3));
    QCOMPARE(e.textCursor().position(), start(1));
    // Shift-click above, cursor at the top: extends from the last line.
    e.selectLines(6, 4);
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, QPoint(3, e.rowY(2)));
    QCOMPARE(e.textCursor().anchor(), end(6));
    QCOMPARE(e.textCursor().position(), start(2));

    // Other buttons do nothing; lines beyond the end are ignored.
    const QTextCursor before = e.textCursor();
    QTest::mouseClick(area, Qt::RightButton, Qt::NoModifier, QPoint(3, e.rowY(8)));
    // The ten lines are numbered 0 to 9, so 10 is the first beyond the end. It is tried once as
    // the cursor's line and once as the anchor's, and both calls must leave the cursor as it was.
    e.selectLines(3, 10);
    e.selectLines(10, 3);
    QCOMPARE(e.textCursor(), before);
}

void TestCodeEditor::numberAreaClickWhenScrolled()
{
    TestEditor e;
    e.resize(300, 200);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    e.loadFromString(lines(200));
    e.verticalScrollBar()->setValue(120);
    QVERIFY(e.firstVisibleBlock().blockNumber() > 100);
    const int target = e.firstVisibleBlock().blockNumber() + 3;
    QTest::mouseClick(e.numberArea(), Qt::LeftButton, Qt::NoModifier, QPoint(3, e.rowY(target)));
    QCOMPARE(e.textCursor().blockNumber(), target);
}

void TestCodeEditor::numberAreaDoubleClick()
{
    TestEditor e;
    e.resize(300, 300);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    e.loadFromString(lines(10));
    QTest::mouseDClick(e.numberArea(), Qt::LeftButton, Qt::NoModifier, QPoint(3, e.rowY(4)));
    // Comparing the whole list checks the line, counted from 0, and also that the double click was
    // reported just once.
    QCOMPARE(e.doubleClicked, QList<int>() << 4);
}

void TestCodeEditor::returnKeepsIndentation_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // The new line repeats the leading white space character by character, tabs as tabs, without
    // turning it into indentation units. A line of white space only is repeated in full.
    QTest::newRow("tabs and space") << "\t\t x" << "\t\t x\n\t\t ";
    QTest::newRow("spaces") << "    foo" << "    foo\n    ";
    QTest::newRow("only white space") << "  \t" << "  \t\n  \t";
    QTest::newRow("no indentation") << "foo" << "foo\n";
    QTest::newRow("empty document") << "" << "\n";
}

void TestCodeEditor::returnKeepsIndentation()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    TestEditor e;
    e.loadFromString(line);
    e.moveCursor(QTextCursor::End);
    QTest::keyClick(&e, Qt::Key_Return);
    QCOMPARE(e.toPlainText(), expected);
    // Return was pressed at the end of the text, so the cursor belongs after the copied
    // indentation, which is the end of the new text.
    QCOMPARE(e.textCursor().position(), expected.size());
    e.undo(); // one step
    QCOMPARE(e.toPlainText(), line);
    QVERIFY(!e.document()->isUndoAvailable());
}

void TestCodeEditor::returnWithModifierInsertsNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Key and modifiers travel as int, which the test table handles without registering a type,
    // and the test casts them back. Only the plain Return key breaks a line; the keypad's Enter is
    // refused like Return with a modifier.
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void TestCodeEditor::returnWithModifierInsertsNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TestEditor e;
    e.loadFromString(QStringLiteral("  abc"));
    e.moveCursor(QTextCursor::End);
    QTest::keyClick(&e, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(e.toPlainText(), QStringLiteral("  abc"));
}

void TestCodeEditor::modelUpdateDebounced()
{
    TestEditor e;
    e.loadFromString(QStringLiteral("x"));
    QTest::qWait(300);
    QCOMPARE(e.modelUpdates, 0); // loading never asks for a model update
    // The five keys follow each other faster than the delay runs out, so no update may come while
    // typing goes on. One follows after the pause, and the last wait shows that the other four
    // keys do not each bring their own.
    QTest::keyClicks(&e, QStringLiteral("abcde"));
    QCOMPARE(e.modelUpdates, 0);
    QTRY_COMPARE(e.modelUpdates, 1);
    QTest::qWait(300);
    QCOMPARE(e.modelUpdates, 1);
}


// Runs "Find..." with the given answer; returns the text the dialog offered.
static QString runFind(TestEditor& e, const QString& answer)
{
    // Filled in while handleFind is blocked in its dialog, so it is set by the time handleFind
    // returns. The offered text is read before it is replaced by the answer.
    QString offered;
    answerDialog([&](QDialog* d) {
        auto* in = qobject_cast<QInputDialog*>(d);
        offered = in->textValue();
        in->setTextValue(answer);
        in->accept();
    });
    e.handleFind();
    return offered;
}

void TestCodeEditor::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("cursor"); // (line, col) before searching
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("again");    // use "Find again" after a first "Find..." from the top
    QTest::addColumn<QPoint>("from");   // selection anchor (line, col); (-1,-1) when not found
    QTest::addColumn<QPoint>("to");

    const QPoint none(-1, -1);
    QTest::newRow("first occurrence wherever the cursor is")
        << "x foo\ny\nfoo" << QPoint(2, 1) << "foo" << false << QPoint(0, 2) << QPoint(0, 5);
    QTest::newRow("case-insensitive") << "xx\nzABCz" << QPoint(0, 0) << "abc" << false
                                      << QPoint(1, 1) << QPoint(1, 4);
    QTest::newRow("aa in aaaa") << "aaaa" << QPoint(0, 0) << "aa" << false << QPoint(0, 0)
                                << QPoint(0, 2);
    // The first search leaves columns 0 to 2 selected. From column 3 on only one 'a' is left, too
    // short for a match, so no new place is announced.
    QTest::newRow("aa in aaaa again: resumes at column 3")
        << "aaaa" << QPoint(0, 0) << "aa" << true << none << none;
    QTest::newRow("again finds next line") << "foo\nfoo x" << QPoint(0, 0) << "foo" << true
                                           << QPoint(1, 0) << QPoint(1, 3);
    // An empty needle fits before the first character, so the result is an empty selection at the
    // start, not a failed search.
    QTest::newRow("empty text matches at the top") << "abc\ndef" << QPoint(1, 2) << "" << false
                                                   << QPoint(0, 0) << QPoint(0, 0);
    QTest::newRow("no match") << "abc\ndef" << QPoint(1, 1) << "zz" << false << none << none;
}

void TestCodeEditor::find()
{
    QFETCH(QString, text);
    QFETCH(QPoint, cursor);
    QFETCH(QString, needle);
    QFETCH(bool, again);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    TestEditor e;
    e.resize(300, 200);
    e.show();
    e.loadFromString(text);
    e.setCursorPosition(cursor.x(), cursor.y(), false);
    const QTextCursor before = e.textCursor();
    // Made only after the cursor has been placed, so that it holds nothing but what the search
    // announces. For the same reason it is emptied between the first search and the second.
    QSignalSpy located(&e, &CodeEditor::sigUpdateLocation);
    runFind(e, needle);
    if (again) {
        located.clear();
        e.handleFindAgain();
    }
    if (from.x() < 0) {
        // After "Find again" the cursor has already been moved by the first search, so comparing
        // it with the starting place makes sense only for a single search. The missing
        // announcement is checked for both.
        if (!again)
            QCOMPARE(e.textCursor(), before);
        QCOMPARE(located.size(), 0);
        return;
    }
    const QTextCursor c = e.textCursor();
    // Turns a line and column into a document position: in "foo\nfoo x" the place (1, 3) is 4 + 3
    // = 7.
    const auto pos = [&](QPoint lc) { return e.document()->findBlockByNumber(lc.x()).position() + lc.y(); };
    QCOMPARE(c.anchor(), pos(from));
    QCOMPARE(c.position(), pos(to));
    // The target is recorded and announced at once.
    QVERIFY(!located.isEmpty());
    QCOMPARE(located.first(), QVariantList() << to.x() << to.y());
}

void TestCodeEditor::findDialogOffersSelection()
{
    TestEditor e;
    e.loadFromString(QStringLiteral("foo bar foo\nfoo"));
    e.selectRange(0, 0, 0, 3);
    QString title;
    QString label;
    // The answer accepts the dialog without touching its text, so the search runs with what the
    // dialog offered. That "foo" is then found shows the offer to be the selected text.
    answerDialog([&](QDialog* d) {
        auto* in = qobject_cast<QInputDialog*>(d);
        title = in->windowTitle();
        label = in->labelText();
        in->accept();
    });
    e.handleFind();
    QCOMPARE(title, QStringLiteral("Find Text"));
    QCOMPARE(label, QStringLiteral("Enter a string to look for:"));
    // With a selection the search starts after the cursor: the next "foo" on line 0.
    QCOMPARE(e.textCursor().selectedText(), QStringLiteral("foo"));
    QCOMPARE(e.cursorAt(), QPoint(0, 11));

    // Wrap-around: from the last line back to line 0, once.
    e.handleFindAgain();
    QCOMPARE(e.cursorAt(), QPoint(1, 3));
    e.handleFindAgain();
    QCOMPARE(e.cursorAt(), QPoint(0, 3));

    // A match only earlier in the start line is found after the wrap.
    e.loadFromString(QStringLiteral("x\nfoo bar\ny"));
    e.setCursorPosition(1, 5, false);
    e.handleFindAgain();
    QCOMPARE(e.cursorAt(), QPoint(1, 3));

    // Cancelling leaves the search text alone.
    e.setCursorPosition(0, 0, false);
    answerDialog([](QDialog* d) { d->reject(); });
    e.handleFind();
    QCOMPARE(e.cursorAt(), QPoint(0, 0));
    e.handleFindAgain();
    QCOMPARE(e.cursorAt(), QPoint(1, 3));
}

void TestCodeEditor::findAgainNeedsText()
{
    TestEditor e;
    // The command's state is looked up in the context menu, which exists only after this call.
    e.installDefaultPopup();
    e.loadFromString(QStringLiteral("abc"));
    QVERIFY(!e.enabled(QStringLiteral("Find again")));
    e.handleFindAgain(); // called directly it does nothing
    QCOMPARE(e.textCursor().hasSelection(), false);
    runFind(e, QStringLiteral("b"));
    QVERIFY(e.enabled(QStringLiteral("Find again")));
}

void TestCodeEditor::goTo_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("first line, same column") << 1 << QPoint(0, 2);
    QTest::newRow("last line") << 4 << QPoint(3, 2);
    QTest::newRow("beyond the last line") << 40 << QPoint(2, 2);
}

void TestCodeEditor::goTo()
{
    QFETCH(int, answer);
    QFETCH(QPoint, expected);
    TestEditor e;
    e.loadFromString(lines(4));
    e.setCursorPosition(2, 2, false);
    QSignalSpy located(&e, &CodeEditor::sigUpdateLocation);
    QString title;
    QString label;
    int initial = 0;
    int minimum = 0;
    int maximum = 0;
    answerDialog([&](QDialog* d) {
        auto* in = qobject_cast<QInputDialog*>(d);
        title = in->windowTitle();
        label = in->labelText();
        initial = in->intValue();
        minimum = in->intMinimum();
        maximum = in->intMaximum();
        in->setIntValue(answer);
        in->accept();
    });
    e.handleGoto();
    QCOMPARE(title, QStringLiteral("Goto Line"));
    QCOMPARE(label, QStringLiteral("Please\tenter a valid line number:"));
    // The dialog starts from the cursor's line, which is 2 counted from 0 and so 3 for the user.
    QCOMPARE(initial, 3);
    QCOMPARE(minimum, 1);
    QCOMPARE(maximum, 999999);
    QCOMPARE(e.cursorAt(), expected);
    // A jump that is carried out is announced once, and a refused one not at all.
    QCOMPARE(located.size(), answer <= 4 ? 1 : 0);
}

void TestCodeEditor::goToKeepsColumnWithinLine_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QPoint>("expected");
    // From line 1, column 12 of the text below.
    QTest::newRow("shorter line: its end") << 2 << QPoint(1, 3);
    QTest::newRow("empty line: its start") << 3 << QPoint(2, 0);
    QTest::newRow("last line, shorter: its end, not past the text") << 4 << QPoint(3, 2);
    QTest::newRow("long enough: same column") << 1 << QPoint(0, 12);
}

void TestCodeEditor::goToKeepsColumnWithinLine()
{
    QFETCH(int, answer);
    QFETCH(QPoint, expected);
    TestEditor e;
    // The lines have 29, 3, 0 and 2 characters, so column 12 fits only in the first. In the others
    // the column is cut to the line's length; without that the cursor would land in a later line
    // or beyond the document.
    e.loadFromString(QStringLiteral("(DEFINEQ (FOO (X Y) (BAR X)))\n(X)\n\nZZ"));
    e.setCursorPosition(0, 12, false);
    answerDialog([answer](QDialog* d) {
        qobject_cast<QInputDialog*>(d)->setIntValue(answer);
        d->accept();
    });
    e.handleGoto();
    QCOMPARE(e.cursorAt(), expected);
}

void TestCodeEditor::indentation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("anchor"); // (line, col)
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    const QString seven = QStringLiteral("l0\nl1\nl2\nl3\nl4\nl5\nl6");
    QTest::newRow("indent: selection ending at a line start leaves that line")
        << seven << QPoint(2, 1) << QPoint(5, 0) << "indent"
        << "l0\nl1\n    l2\n    l3\n    l4\nl5\nl6";
    QTest::newRow("indent: no selection, cursor's line") << "a\nb\n  c" << QPoint(1, 1)
                                                         << QPoint(1, 1) << "indent"
                                                         << "a\n    b\n  c";
    QTest::newRow("indent: existing white space stays") << "\tx" << QPoint(0, 2) << QPoint(0, 2)
                                                        << "indent" << "    \tx";
    // Six spaces at four to a level are level 1 with 2 left over. Unindenting goes to level 0 and
    // writes the white space anew, so the 2 odd spaces go too; three spaces are already level 0
    // and stay as they are.
    QTest::newRow("unindent: 6 spaces") << "      x" << QPoint(0, 7) << QPoint(0, 7) << "unindent"
                                        << "x";
    QTest::newRow("unindent: 3 spaces unchanged") << "   x" << QPoint(0, 4) << QPoint(0, 4)
                                                  << "unindent" << "   x";
    QTest::newRow("unindent: tab and 2 spaces") << "\t  x" << QPoint(0, 4) << QPoint(0, 4)
                                                << "unindent" << "x";
    // With the cursor at column 0 the line is left alone. One column further on, in the next row,
    // it goes from level 2 to level 1.
    QTest::newRow("unindent: cursor at column 0") << "        x" << QPoint(0, 0) << QPoint(0, 0)
                                                  << "unindent" << "        x";
    QTest::newRow("unindent: cursor at column 1") << "        x" << QPoint(0, 1) << QPoint(0, 1)
                                                  << "unindent" << "    x";
    QTest::newRow("unindent: selection ending at a line start")
        << "    a\n    b\n    c" << QPoint(0, 2) << QPoint(2, 0) << "unindent" << "a\nb\n    c";
    // Setting a level replaces the white space instead of adding to it: the tab goes and 2 * 4
    // spaces take its place.
    QTest::newRow("level 2 on a tab") << "\tx" << QPoint(0, 1) << QPoint(0, 1) << "level2"
                                      << "        x";
    QTest::newRow("level 0 removes all") << "  \t x" << QPoint(0, 5) << QPoint(0, 5) << "level0"
                                         << "x";
    QTest::newRow("level 1 on covered lines") << "a\n b\nc" << QPoint(2, 0) << QPoint(0, 0)
                                              << "level1" << "    a\n    b\nc";
    // Indentation becomes whole levels of four spaces: 2 spaces go up to 4, while 5 and 6 go down
    // to 4 and 9 goes down to 8. Lines starting with a comment or holding a "::=" rule move to
    // column 0, and blank lines lose their white space. In "u // v ::= w" the rule stands inside a
    // comment and does not count.
    QTest::newRow("fix indents")
        << "  a\n     b\n         c\n\td\n   \n  // e\n  x ::= y\n      u // v ::= w\n"
           "x ::= y\n// z\nplain"
        << QPoint(0, 0) << QPoint(10, 5) << "fix"
        << "    a\n    b\n        c\n    d\n\n// e\nx ::= y\n    u // v ::= w\nx ::= y\n// z\nplain";
}

void TestCodeEditor::indentation()
{
    QFETCH(QString, text);
    QFETCH(QPoint, anchor);
    QFETCH(QPoint, cursor);
    QFETCH(QString, command);
    QFETCH(QString, expected);
    TestEditor e;
    e.loadFromString(text);
    e.selectRange(anchor.x(), anchor.y(), cursor.x(), cursor.y());
    // A command that is none of the three names is "level" plus one digit, and the last character
    // is taken as the level.
    if (command == QLatin1String("indent"))
        e.handleIndent();
    else if (command == QLatin1String("unindent"))
        e.handleUnindent();
    else if (command == QLatin1String("fix"))
        e.handleFixIndent();
    else
        e.setIndentation(command.rightRef(1).toInt());
    QCOMPARE(e.toPlainText(), expected);
    // Rows whose text stays the same have made no undo step, so there is nothing to take back.
    if (expected != text) {
        e.undo();
        QCOMPARE(e.toPlainText(), text);
        QVERIFY(!e.document()->isUndoAvailable()); // exactly one step
    }
    // Read-only, the commands refuse.
    e.loadFromString(text);
    e.setReadOnly(true);
    e.selectRange(anchor.x(), anchor.y(), cursor.x(), cursor.y());
    e.handleIndent();
    e.handleUnindent();
    e.handleFixIndent();
    QCOMPARE(e.toPlainText(), text);
}

void TestCodeEditor::setIndentLevelDialog()
{
    TestEditor e;
    e.loadFromString(QStringLiteral("x\ny"));
    QString title;
    QString label;
    int minimum = -1;
    int maximum = -1;
    answerDialog([&](QDialog* d) {
        auto* in = qobject_cast<QInputDialog*>(d);
        title = in->windowTitle();
        label = in->labelText();
        minimum = in->intMinimum();
        maximum = in->intMaximum();
        in->setIntValue(3);
        in->accept();
    });
    e.handleSetIndent();
    QCOMPARE(title, QStringLiteral("Set Indentation Level"));
    QCOMPARE(label, QStringLiteral("Enter the indentation level (0..20):"));
    QCOMPARE(minimum, 0);
    QCOMPARE(maximum, 20);
    QCOMPARE(e.toPlainText(), QStringLiteral("            x\ny"));
    answerDialog([](QDialog* d) { d->reject(); });
    e.handleSetIndent();
    QCOMPARE(e.toPlainText(), QStringLiteral("            x\ny"));
}

void TestCodeEditor::countIndentSpecial_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("chars");
    QTest::addColumn<bool>("allWhite");
    QTest::addColumn<bool>("special");
    QTest::newRow("empty") << "" << 0 << 0 << true << false;
    // The level counts indentation units and chars counts white characters: a tab is a whole unit
    // and the two spaces after it make less than one, so the level is 1 and chars is 3.
    QTest::newRow("tab counts one unit") << "\t  x" << 1 << 3 << false << false;
    // A special line reports level 0 in spite of its four spaces, while chars still gives the true
    // 4. A comment makes a line special only when it comes first, and a rule only when it stands
    // outside a comment.
    QTest::newRow("comment") << "    // x" << 0 << 4 << false << true;
    QTest::newRow("comment later") << "    x // y" << 1 << 4 << false << false;
    QTest::newRow("grammar rule") << "    a ::= b" << 0 << 4 << false << true;
    QTest::newRow("rule inside comment") << "    a // b ::= c" << 1 << 4 << false << false;
    QTest::newRow("only blanks") << " \t " << 1 << 3 << true << false;
}

void TestCodeEditor::countIndentSpecial()
{
    QFETCH(QString, line);
    QFETCH(int, level);
    QFETCH(int, chars);
    QFETCH(bool, allWhite);
    QFETCH(bool, special);
    QTextDocument doc(line);
    // These two start with values the row does not expect, so a call that failed to set them would
    // be noticed.
    int c = -1;
    bool w = !allWhite;
    bool sp = false;
    QCOMPARE(TestEditor::countIndent(doc.firstBlock(), 4, &c, &w, &sp), level);
    QCOMPARE(c, chars);
    QCOMPARE(w, allWhite);
    QCOMPARE(sp, special);
    // A unit of zero has no levels rather than dividing by zero.
    QCOMPARE(TestEditor::countIndent(doc.firstBlock(), 0), 0);
}

void TestCodeEditor::tabKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("anchor");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("expected");
    // Plain int variables, because a value streamed into a row must have the exact type of its
    // column, and Qt::Key is not int.
    const int tab = Qt::Key_Tab;
    const int back = Qt::Key_Backtab;
    QTest::newRow("tab in text inserts spaces") << "abcdef" << QPoint(0, 3) << QPoint(0, 3) << tab
                                                << false << "abc    def";
    // Inside the indentation, Tab puts a full unit before the line and does not round: 2 spaces
    // become 6. The place right before the first character still counts as indentation, as the
    // next row shows; from there on Tab inserts spaces at the cursor.
    QTest::newRow("tab in indentation indents") << "  x" << QPoint(0, 1) << QPoint(0, 1) << tab
                                                << false << "      x";
    QTest::newRow("tab at first character indents") << "  x" << QPoint(0, 2) << QPoint(0, 2)
                                                     << tab << false << "      x";
    QTest::newRow("tab with selection indents lines") << "ab\ncd" << QPoint(0, 1) << QPoint(1, 1)
                                                      << tab << false << "    ab\n    cd";
    QTest::newRow("tab read-only") << "abc" << QPoint(0, 1) << QPoint(0, 1) << tab << true
                                   << "abc";
    QTest::newRow("backtab in indentation unindents")
        << "        x" << QPoint(0, 2) << QPoint(0, 2) << back << false << "    x";
    // Past the first character Backtab leaves the text alone, although the line has a level that
    // could be removed.
    QTest::newRow("backtab after indentation") << "    x" << QPoint(0, 5) << QPoint(0, 5) << back
                                               << false << "    x";
    QTest::newRow("backtab read-only") << "    x" << QPoint(0, 2) << QPoint(0, 2) << back << true
                                       << "    x";
}

void TestCodeEditor::tabKeys()
{
    QFETCH(QString, text);
    QFETCH(QPoint, anchor);
    QFETCH(QPoint, cursor);
    QFETCH(int, key);
    QFETCH(bool, readOnly);
    QFETCH(QString, expected);
    // The line edit gives the window a second widget that takes the focus, so Tab would have
    // somewhere else to go. The expected text appears only if the editor handles the key itself.
    // Both children belong to the window and go with it.
    QWidget window;
    TestEditor* e = new TestEditor(&window);
    QLineEdit* other = new QLineEdit(&window);
    other->move(0, 250);
    e->resize(300, 200);
    window.show();
    e->loadFromString(text);
    e->setReadOnly(readOnly);
    e->selectRange(anchor.x(), anchor.y(), cursor.x(), cursor.y());
    e->setFocus();
    // A keyboard sends Backtab with Shift held, so the synthetic key does the same.
    const Qt::KeyboardModifiers mods = key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
    QTest::keyClick(e, Qt::Key(key), mods);
    QCOMPARE(e->toPlainText(), expected);
    if (expected != text) {
        e->undo();
        QCOMPARE(e->toPlainText(), text);
    }
}

// Records the keys that reach it.
class KeySink : public QWidget
{
public:
    QList<int> keys;

protected:
    // Qt passes a key event on to the parent when the focused child ignores it, so what arrives
    // here is what the editor refused. The event stays accepted and travels no further.
    void keyPressEvent(QKeyEvent* e) override { keys.append(e->key()); }
};

void TestCodeEditor::controlTabReachesParent_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Shift+Tab") << int(Qt::Key_Backtab)
                                    << int(Qt::ControlModifier | Qt::ShiftModifier);
}

void TestCodeEditor::controlTabReachesParent()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    KeySink sink;
    TestEditor* e = new TestEditor(&sink);
    sink.show();
    e->loadFromString(QStringLiteral("    x"));
    e->setCursorPosition(0, 1, false);
    e->setFocus();
    QTest::keyClick(e, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(e->toPlainText(), QStringLiteral("    x"));
    // The key itself is counted, not the length of the list, because QTest also sends the modifier
    // keys as events of their own and these may reach the sink too.
    QCOMPARE(sink.keys.count(key), 1);
}

// Rests the cursor at each place in turn (setCursorPosition records at once).
static void rest(TestEditor& e, const QList<QPoint>& places)
{
    for (const QPoint& p : places)
        e.setCursorPosition(p.x(), p.y(), false);
}

void TestCodeEditor::history()
{
    TestEditor e;
    e.installDefaultPopup();
    e.loadFromString(lines(6));
    const QPoint L1(1, 1), L2(2, 2), L3(3, 3);
    // The place where the cursor is counts as the newest entry. After three rests two steps back
    // therefore reach L1, and no third is possible.
    rest(e, {L1, L2, L3});
    QVERIFY(e.enabled(QStringLiteral("Go Back")));
    QVERIFY(!e.enabled(QStringLiteral("Go Forward")));

    QSignalSpy located(&e, &CodeEditor::sigUpdateLocation);
    e.handleGoBack();
    QCOMPARE(e.cursorAt(), L2);
    QCOMPARE(located.last(), QVariantList() << 2 << 2); // announced although not recorded
    e.handleGoBack();
    QCOMPARE(e.cursorAt(), L1);
    QVERIFY(!e.enabled(QStringLiteral("Go Back")));
    QVERIFY(e.enabled(QStringLiteral("Go Forward")));
    e.handleGoBack(); // disabled: a direct call does nothing
    QCOMPARE(e.cursorAt(), L1);

    e.handleGoForward();
    QCOMPARE(e.cursorAt(), L2);
    e.handleGoForward();
    QCOMPARE(e.cursorAt(), L3);
    QVERIFY(!e.enabled(QStringLiteral("Go Forward")));

    // Back is [L1, L2, L3] again; the timer firing after a move records nothing new.
    e.handleGoBack();
    QTest::qWait(600);
    e.handleGoBack();
    QCOMPARE(e.cursorAt(), L1);
    QVERIFY(!e.enabled(QStringLiteral("Go Back")));
}

void TestCodeEditor::historyRevisit()
{
    TestEditor e;
    e.installDefaultPopup();
    e.loadFromString(lines(6));
    const QPoint L1(1, 1), L2(2, 2);
    // A place visited again is moved to the end of the history, not entered twice: L1, L2, L1
    // leaves [L2, L1], and resting at L1 once more changes nothing. One step back reaches L2 and
    // nothing lies before it.
    rest(e, {L1, L2, L1, L1});
    e.handleGoBack();
    QCOMPARE(e.cursorAt(), L2);
    QVERIFY(!e.enabled(QStringLiteral("Go Back")));
}

void TestCodeEditor::historyBranch()
{
    TestEditor e;
    e.installDefaultPopup();
    e.loadFromString(lines(6));
    const QPoint L1(1, 1), L2(2, 2), L3(3, 3), L4(4, 4);
    rest(e, {L1, L2, L3});
    e.handleGoBack();
    // Going back has left [L1, L2] with L3 ahead. Resting at L4 adds it behind L2 and, unlike in a
    // web browser, keeps L3 ahead. After the step forward the history is [L1, L2, L4, L3], which
    // the loop below walks backwards.
    rest(e, {L4});
    QVERIFY(e.enabled(QStringLiteral("Go Forward")));
    e.handleGoForward();
    QCOMPARE(e.cursorAt(), L3);
    for (const QPoint& p : {L4, L2, L1}) {
        e.handleGoBack();
        QCOMPARE(e.cursorAt(), p);
    }
    QVERIFY(!e.enabled(QStringLiteral("Go Back")));
}

void TestCodeEditor::historyRecordsOnlyRestingPlace()
{
    TestEditor e;
    e.installDefaultPopup();
    e.loadFromString(lines(20));
    QSignalSpy located(&e, &CodeEditor::sigUpdateLocation);
    for (int i = 0; i < 10; ++i)
        e.moveCursor(QTextCursor::Down);
    QVERIFY(located.wait(2000));
    QCOMPARE(located.size(), 1);
    QCOMPARE(located.first(), QVariantList() << 10 << 0);
    QVERIFY(!e.enabled(QStringLiteral("Go Back")));
    rest(e, {QPoint(0, 0)});
    e.handleGoBack();
    QCOMPARE(e.cursorAt(), QPoint(10, 0));

    rest(e, {QPoint(3, 0)});
    // Stepping back leaves a place to go forward to, so that loading a new text has something to
    // drop.
    e.handleGoBack();
    QVERIFY(e.enabled(QStringLiteral("Go Forward")));
    e.loadFromString(lines(3));
    QVERIFY(!e.enabled(QStringLiteral("Go Back")));
    QVERIFY(!e.enabled(QStringLiteral("Go Forward")));
}

void TestCodeEditor::historyKeys()
{
    TestEditor e;
    e.installDefaultPopup();
    e.resize(300, 200);
    e.show();
    // The shortcuts work only in the widget that has the focus in the active window, so the window
    // must be active before keys are sent.
    QApplication::setActiveWindow(&e);
    QVERIFY(QTest::qWaitForWindowActive(&e));
    e.setFocus();
    e.loadFromString(lines(6));
    rest(e, {QPoint(4, 0)});
    QTest::keyClick(&e, Qt::Key_Left, Qt::AltModifier); // nothing to go back to
    QCOMPARE(e.cursorAt(), QPoint(4, 0));
    rest(e, {QPoint(1, 0)});
    QTest::keyClick(&e, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(e.cursorAt(), QPoint(4, 0));
    QTest::keyClick(&e, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(e.cursorAt(), QPoint(1, 0));

    // CTRL+Z undoes typing; with nothing left to undo it changes nothing.
    QTest::keyClicks(&e, QStringLiteral("xy"));
    QCOMPARE(e.lineText(1), QStringLiteral("xyline 1"));
    // Qt joins characters typed in a row into one undo step, so a single CTRL+Z takes back both,
    // and the second one finds nothing to undo.
    QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(e.lineText(1), QStringLiteral("line 1"));
    QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(e.toPlainText(), lines(6));
}

void TestCodeEditor::linkPressMovesAndRecords()
{
    TestEditor e;
    e.installDefaultPopup();
    e.resize(300, 200);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    e.loadFromString(lines(40));
    rest(e, {QPoint(2, 0)});
    QTextEdit::ExtraSelection link;
    link.cursor = QTextCursor(e.document());
    e.d_links.append(link);
    e.d_linkLine = 30;
    e.d_linkCol = 3;
    QApplication::setOverrideCursor(Qt::ArrowCursor);

    // A mouse move drops the link and restores the pointer.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, e.rowY(7)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(e.viewport(), &move);
    QVERIFY(e.d_links.isEmpty());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // The move has cleared the highlight and the pointer, so both are set again. The target's line
    // and column are not, so dropping a link must leave them as they are.
    e.d_links.append(link);
    QApplication::setOverrideCursor(Qt::ArrowCursor);

    const QPoint click(20, e.rowY(5));
    const QTextCursor pressed = e.cursorForPosition(click);
    QTest::mouseClick(e.viewport(), Qt::LeftButton, Qt::NoModifier, click);
    QCOMPARE(e.cursorAt(), QPoint(30, 3));
    QVERIFY(e.d_links.isEmpty());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    e.handleGoBack();
    QCOMPARE(e.cursorAt(), QPoint(5, pressed.positionInBlock()));
    e.handleGoBack();
    QCOMPARE(e.cursorAt(), QPoint(2, 0));
}

void TestCodeEditor::controlPressSwallowed()
{
    TestEditor e;
    e.resize(300, 200);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    e.loadFromString(lines(10));
    const QPoint click(20, e.rowY(4));
    QTest::mouseClick(e.viewport(), Qt::LeftButton, Qt::ControlModifier, click);
    QCOMPARE(e.cursorAt(), QPoint(0, 0));
    QTest::mouseClick(e.viewport(), Qt::LeftButton, Qt::NoModifier, click);
    QCOMPARE(e.textCursor().blockNumber(), 4);
}

void TestCodeEditor::menuEntries()
{
    TestEditor e;
    QVERIFY(e.findChild<Gui::AutoMenu*>() == nullptr); // only owners install it
    e.installDefaultPopup();
    QCOMPARE(e.contextMenuPolicy(), Qt::CustomContextMenu);
    const auto menu = e.findChild<Gui::AutoMenu*>();
    QVERIFY(menu);
    // One expected entry, in menu order. A null text stands for a separator, key is the shortcut
    // in portable form or empty, and widget tells whether the shortcut is bound to the editor
    // widget alone.
    struct Entry
    {
        const char* text;
        const char* key;
        bool widget;
    };
    const Entry expected[] = {
        {"Undo", "Ctrl+Z", true}, {"Redo", "Ctrl+Y", true}, {nullptr, nullptr, false},
        {"Cut", "Ctrl+X", true}, {"Copy", "Ctrl+C", true}, {"Paste", "Ctrl+V", true},
        {"Select all", "Ctrl+A", true}, {nullptr, nullptr, false},
        {"Find...", "Ctrl+F", false}, {"Find again", "F3", false},
        {"Replace...", "Ctrl+R", true}, {nullptr, nullptr, false},
        {"&Goto...", "Ctrl+G", true}, {"Go Back", "Alt+Left", true},
        {"Go Forward", "Alt+Right", true}, {nullptr, nullptr, false},
        {"Indent", "", false}, {"Unindent", "", false}, {"Fix Indents", "", false},
        {"Set Indentation Level...", "", false}, {nullptr, nullptr, false},
        {"Set &Font...", "", false}, {"Show &Linenumbers", "", false}};
    const QList<QAction*> actions = menu->actions();
    // Checked ahead of the loop, which uses the position in the menu as the index into the array.
    QCOMPARE(actions.size(), int(sizeof(expected) / sizeof(expected[0])));
    for (int i = 0; i < actions.size(); ++i) {
        QAction* a = actions.at(i);
        const Entry& x = expected[i];
        if (x.text == nullptr) {
            QVERIFY2(a->isSeparator(), qPrintable(QString::number(i)));
            continue;
        }
        QVERIFY(qobject_cast<Gui::UiFunction*>(a));
        QCOMPARE(a->text(), QString::fromLatin1(x.text));
        QCOMPARE(a->shortcut().toString(QKeySequence::PortableText), QString::fromLatin1(x.key));
        QCOMPARE(a->shortcutContext() == Qt::WidgetShortcut, x.widget);
    }
    // One helper for each entry whose widget flag is set: the six from Undo to Select all, then
    // Replace, Goto, Go Back and Go Forward.
    QCOMPARE(e.findChildren<AutoMenuShortcut*>().size(), 10);
}

void TestCodeEditor::menuEnablement()
{
    TestEditor e;
    e.installDefaultPopup();
    e.show();
    const auto menu = e.findChild<Gui::AutoMenu*>();
    // Reads the state while the menu is up, and so checks that opening it brings the entries up to
    // date without a call to prepare. popup returns at once, where exec would block. The text must
    // name an existing entry, as the result of command is used unchecked.
    const auto opened = [&](const char* text) {
        menu->popup(QPoint(10, 10));
        const bool on = e.command(QString::fromLatin1(text))->isEnabled();
        menu->hide();
        return on;
    };
    e.loadFromString(QStringLiteral("abc"));
    QVERIFY(!opened("Undo"));
    QTest::keyClicks(&e, QStringLiteral("xy"));
    QVERIFY(opened("Undo"));
    QVERIFY(!opened("Redo"));
    QVERIFY(!opened("Copy"));
    e.undo();
    QVERIFY(opened("Redo"));
    e.loadFromString(QStringLiteral("abc"));
    QVERIFY(!opened("Undo")); // the history went with the old text
    e.selectRange(0, 0, 0, 2);
    QVERIFY(opened("Copy"));
    QVERIFY(opened("Cut"));
    // Paste needs something on the clipboard, so the test puts text there and does not rely on
    // what was there before.
    QApplication::clipboard()->setText(QStringLiteral("clip"));
    QVERIFY(opened("Paste"));
    QVERIFY(!opened("Replace..."));
    e.handleReplace(); // does nothing either way
    QCOMPARE(e.toPlainText(), QStringLiteral("abc"));

    // The selection and the clipboard text from above still stand, so Cut and Paste go off through
    // read-only alone, and Copy stays on.
    e.setReadOnly(true);
    for (const char* off : {"Cut", "Paste", "Indent", "Unindent", "Fix Indents",
                            "Set Indentation Level...", "Replace..."})
        QVERIFY2(!opened(off), off);
    for (const char* on : {"Copy", "Select all", "Find...", "&Goto...", "Set &Font...",
                           "Show &Linenumbers"})
        QVERIFY2(opened(on), on);
}

void TestCodeEditor::showLinenumbersPersists()
{
    TestEditor e;
    e.installDefaultPopup();
    e.resize(300, 200);
    e.show();
    e.loadFromString(lines(20));
    Gui::UiFunction* f = e.command(QStringLiteral("Show &Linenumbers"));
    f->prepare();
    QVERIFY(f->isCheckable());
    QVERIFY(!f->isChecked());
    f->trigger();
    // A QSettings made here reads the stored value, so this shows that triggering the entry has
    // written it and not merely changed the editor.
    QCOMPARE(QSettings().value(QStringLiteral("CodeEditor/ShowLineNumbers")).toBool(), true);
    QVERIFY(e.lineNumberAreaWidth() > 10);
    QCOMPARE(e.numberArea()->width(), e.lineNumberAreaWidth());
    f->prepare();
    QVERIFY(f->isChecked());
    {
        TestEditor next;
        // The new editor takes the stored setting and shows numbers too, but its empty document
        // needs one digit where the 20 lines need two. With a '9' 7 pixels wide that is 12 against
        // 19.
        QCOMPARE(next.lineNumberAreaWidth(), e.lineNumberAreaWidth() - e.fontMetrics().horizontalAdvance(QLatin1Char('9')));
    }
    f->trigger();
    QCOMPARE(QSettings().value(QStringLiteral("CodeEditor/ShowLineNumbers")).toBool(), false);
    QCOMPARE(e.lineNumberAreaWidth(), 10);
    QCOMPARE(e.numberArea()->width(), 10);
    f->prepare();
    QVERIFY(!f->isChecked());
    TestEditor hidden;
    QCOMPARE(hidden.lineNumberAreaWidth(), 10);

    // The check mark follows the editor's state, whoever changed it.
    e.setShowNumbers(true);
    f->prepare();
    QVERIFY(f->isChecked());
}

void TestCodeEditor::fontPersists()
{
    TestEditor e;
    answerDialog([](QDialog* d) { d->reject(); });
    e.handleSetFont();
    // init has emptied the store, so the key can be there only if the cancelled dialog wrote it.
    QVERIFY(!QSettings().contains(QStringLiteral("CodeEditor/Font")));

    QFont chosen(QStringLiteral("DejaVu Sans Mono"));
    chosen.setPointSize(13);
    answerDialog([&](QDialog* d) {
        qobject_cast<QFontDialog*>(d)->setCurrentFont(chosen);
        d->accept();
    });
    e.handleSetFont();
    QCOMPARE(e.font().pointSize(), 13);
    const QFont stored = QSettings().value(QStringLiteral("CodeEditor/Font")).value<QFont>();
    QCOMPARE(stored.pointSize(), 13);
    // The font change reaches the viewport: the tab stop follows the new font.
    QCOMPARE(e.tabStopDistance(), 4.0 * e.fontMetrics().horizontalAdvance(QLatin1Char('0')));

    TestEditor next;
    QCOMPARE(next.font().pointSize(), 13);
    // Compared with the stored family, not with the name asked for, so the check does not depend
    // on the font the dialog settled on.
    QCOMPARE(next.font().family(), stored.family());
}

void TestCodeEditor::exportPdfWritesNothing_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("expected");
    // The suffix is recognized in any mixture of case and kept as typed. Another suffix is not
    // replaced but gets ".pdf" added, and a ".pdf" in a directory's name does not count.
    QTest::newRow("no suffix") << "out" << "out.pdf";
    QTest::newRow("PDF") << "out.PDF" << "out.PDF";
    QTest::newRow("mixed case") << "out.pDf" << "out.pDf";
    QTest::newRow("other suffix") << "out.txt" << "out.txt.pdf";
    QTest::newRow("dot in a directory") << "a.pdf/out" << "a.pdf/out.pdf";
}

void TestCodeEditor::exportPdfWritesNothing()
{
    QFETCH(QString, chosen);
    QFETCH(QString, expected);
    QCOMPARE(TestEditor::pdfFileName(chosen), expected);
    // This row tests the name alone: the directory "a.pdf" does not exist in the temporary
    // directory, so the dialog is left out.
    if (chosen.contains(QLatin1Char('/')))
        return;

    QTemporaryDir dir;
    TestEditor e;
    e.loadFromString(QStringLiteral("text"));
    QString title;
    QStringList filters;
    answerDialog([&](QDialog* d) {
        auto* fd = qobject_cast<QFileDialog*>(d);
        title = fd->windowTitle();
        filters = fd->nameFilters();
        // Typed, as a user would: the dialog's directory model fills in asynchronously.
        auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // On failure this returns from the answer only, not from the test. The dialog is then
        // still open, and answerDialog reports that and closes it.
        QVERIFY(edit);
        edit->setText(QDir(dir.path()).filePath(chosen));
        // accept is protected in QFileDialog but public in QDialog. The call through the base
        // class is virtual and still runs the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();
    });
    // The answer is already waiting at this point and goes to the first modal dialog that appears.
    // The title checked below is that of the export dialog, so this call must not open one of its
    // own.
    e.handlePrint();
    e.handleExportPdf();
    QCOMPARE(title, QStringLiteral("Export PDF"));
    QCOMPARE(filters, QStringList() << QStringLiteral("*.pdf"));
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestCodeEditor::robustOnOddInput()
{
    TestEditor e;
    e.installDefaultPopup();
    e.resize(300, 200);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    e.setShowNumbers(true);

    // Empty document.
    e.loadFromString(QString());
    e.setCursorPosition(5, 0, true);
    e.setCursorPosition(-1, 0, false);
    e.setCursorPosition(0, 99, false); // beyond the end of the document
    QCOMPARE(e.cursorAt(), QPoint(0, 0));
    e.selectLines(3, 1);
    e.selectRange(9, 0, 9, 1);
    QCOMPARE(e.lineText(7), QString());
    runFind(e, QStringLiteral("x"));
    e.handleFindAgain();
    e.handleUnindent();
    e.handleFixIndent();
    // An empty line can be given a level, here two units or 8 spaces. Fixing the indents then
    // empties it again, since it holds nothing but white space.
    e.setIndentation(2);
    QCOMPARE(e.toPlainText(), QStringLiteral("        "));
    e.handleFixIndent();
    QCOMPARE(e.toPlainText(), QString());
    e.handleIndent();
    QCOMPARE(e.toPlainText(), QStringLiteral("    "));
    QTest::keyClick(&e, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(e.toPlainText(), QString());
    // At y = 150 the click lies far below the only row, so there is no line to select, with or
    // without Shift.
    QTest::mouseClick(e.numberArea(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 150));
    QTest::mouseClick(e.numberArea(), Qt::LeftButton, Qt::ShiftModifier, QPoint(3, 150));
    answerDialog([](QDialog* d) {
        qobject_cast<QInputDialog*>(d)->setIntValue(7);
        d->accept();
    });
    e.handleGoto();
    QCOMPARE(e.cursorAt(), QPoint(0, 0));
    QVERIFY(!e.grab().isNull());

    // A selection ending at the start of a line, and a unit of zero.
    e.loadFromString(QStringLiteral("  a\n  b"));
    e.selectRange(0, 0, 1, 0);
    QTest::mouseClick(e.numberArea(), Qt::LeftButton, Qt::ShiftModifier, QPoint(3, e.rowY(0)));
    e.selectRange(0, 0, 1, 0);
    e.handleFixIndent();
    QCOMPARE(e.toPlainText(), QStringLiteral("    a\n  b"));
    // With a unit of zero no level can be worked out by division. The three commands and the
    // painting of the guides must simply come through it, so no text is compared afterwards.
    e.setCharPerTab(0);
    e.handleIndent();
    e.handleUnindent();
    e.handleFixIndent();
    QVERIFY(!e.grab().isNull());
}

// Supplies main with a QApplication, which the widgets need. The .moc file is included because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestCodeEditor)
#include "tst_codeeditor.moc"
