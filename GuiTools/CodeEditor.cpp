/*
 * Extends a plain text editor with a number area, highlights, indentation by spaces, search and a
 * back and forward history. Text and cursor signals restart single-shot timers, so the model
 * update and the location record wait for a pause in the input, while setCursorPosition records
 * its target at once. Menu and key commands arrive at the handle slots, which put their condition
 * to UiFunction::proceed before they act. Lines count from 0 in the code and from 1 in the number
 * area and the goto dialog.
 */
#include "CodeEditor.h"
#include "LispAssert.h"
#include "AutoMenu.h"
#include "UiFunction.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QInputDialog>
#include <QPainter>
#include <QSettings>
#include <QTextBlock>

// Both settings are read in the constructor and written by the menu handlers, so a renamed key
// loses the user's stored choice.
static const char* const s_fontKey = "CodeEditor/Font";
static const char* const s_numbersKey = "CodeEditor/ShowLineNumbers";

// The number area left of the text; the editor owns the logic, the area forwards to it.
class CodeEditor::_HandleArea : public QWidget
{
public:
    explicit _HandleArea(CodeEditor* edit) : QWidget(edit), d_edit(edit), d_start(-1)
    {
        // The paint fills the whole area first: the widgets below need not paint there, as
        // they would on every cursor move.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    QSize sizeHint() const override { return QSize(d_edit->lineNumberAreaWidth(), 0); }

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    CodeEditor* d_edit;
    // The line where a drag began, or -1 while no drag is under way; move and release do nothing
    // while it is -1.
    int d_start;
};

void CodeEditor::_HandleArea::mousePressEvent(QMouseEvent* e)
{
    if (e->buttons() != Qt::LeftButton)
        return;
    const QPoint pos = e->localPos().toPoint();
    if (e->modifiers() == Qt::ShiftModifier) {
        const QTextCursor cur = d_edit->textCursor();
        const int selStart = cur.selectionStart();
        const int selEnd = cur.selectionEnd();
        const QTextDocument* doc = d_edit->document();
        const int s = doc->findBlock(selStart).blockNumber();
        const int end = doc->findBlock(selEnd).blockNumber();
        LISP_ASSERT(s <= end);
        const int k = d_edit->lineAt(pos);
        if (k > end)
            d_edit->selectLines(s, k);
        else if (cur.position() == selStart)
            d_edit->selectLines(end, k);
        else
            d_edit->selectLines(s, k);
    } else {
        const int k = d_edit->lineAt(pos);
        // Kept as the fixed end: the following moves and the release select from this line to the
        // one under the mouse, in either direction.
        d_start = k;
        d_edit->selectLines(k, k);
    }
}

void CodeEditor::_HandleArea::mouseReleaseEvent(QMouseEvent* e)
{
    if (d_start == -1)
        return;
    d_edit->selectLines(d_start, d_edit->lineAt(e->localPos().toPoint()));
    d_start = -1;
}

void CodeEditor::_HandleArea::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->buttons() == Qt::LeftButton)
        d_edit->numberAreaDoubleClicked(d_edit->lineAt(e->localPos().toPoint()));
}

void CodeEditor::_HandleArea::mouseMoveEvent(QMouseEvent* e)
{
    if (d_start != -1)
        d_edit->selectLines(d_start, d_edit->lineAt(e->localPos().toPoint()));
}

void CodeEditor::_HandleArea::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    const QRect r = e->rect();
    painter.fillRect(r, QColor(224, 224, 224));

    QTextBlock block = d_edit->firstVisibleBlock();
    int blockNumber = block.blockNumber();
    // The geometry is in document coordinates; contentOffset moves it to viewport coordinates,
    // which the area shares vertically.
    int top = int(d_edit->blockBoundingGeometry(block).translated(d_edit->contentOffset()).top());
    int bottom = top + int(d_edit->blockBoundingRect(block).height());
    const QFontMetrics fm = d_edit->fontMetrics();
    const int h = fm.height();
    // Width of the pointer triangle drawn at the right edge for the current line.
    const int m = fm.horizontalAdvance(QLatin1Char('w')) + 2;
    const int w = width();

    // Walks down from the first visible block to the end of the dirty rectangle. Each block starts
    // where the one before ended, so top, bottom and blockNumber must advance together, also for
    // blocks that draw no number.
    while (block.isValid() && top <= r.bottom()) {
        painter.setPen(Qt::black);
        // The mark is painted before the number, which then turns white to stay readable on dark
        // red.
        if (d_edit->d_lineMarks.contains(blockNumber)) {
            painter.fillRect(0, top, w, h, Qt::darkRed);
            painter.setPen(Qt::white);
        }
        if (d_edit->d_showNumbers && block.isVisible() && bottom >= r.top())
            painter.drawText(0, top, w - 2, h, Qt::AlignRight | Qt::AlignTop,
                             QString::number(blockNumber + 1));
        // The initial d_curLine of -1 matches no block, so no pointer is drawn until a line is
        // set.
        if (blockNumber == d_edit->d_curLine) {
            painter.setBrush(Qt::yellow);
            painter.setPen(Qt::black);
            const QPoint points[3] = {QPoint(w - m, top), QPoint(w - m, top + h - 1),
                                      QPoint(w - 1, top + h - 1 - h / 2)};
            painter.drawPolygon(points, 3);
        }
        block = block.next();
        top = bottom;
        bottom = top + int(d_edit->blockBoundingRect(block).height());
        ++blockNumber;
    }
}

CodeEditor::CodeEditor(QWidget* parent)
    : QPlainTextEdit(parent),
      d_numArea(nullptr),
      d_curLine(-1),
      d_modelDelay(200),
      d_linkLine(0),
      d_linkCol(0),
      d_charPerTab(4),
      d_pushBackLock(false),
      d_undoAvail(false),
      d_redoAvail(false),
      d_copyAvail(false),
      d_showNumbers(false),
      d_loading(false),
      d_paintIndents(true)
{
    QFont f;
    f.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    f.setPointSize(9);
    setFont(f);

    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabStopDistance(30);
    setTabChangesFocus(false);
    setMouseTracking(true);

    d_numArea = new _HandleArea(this);

    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::updateLineNumberArea);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::highlightCurrentLine);
    connect(this, &QPlainTextEdit::undoAvailable, this, &CodeEditor::onUndoAvail);
    connect(this, &QPlainTextEdit::redoAvailable, this, &CodeEditor::onRedoAvail);
    connect(this, &QPlainTextEdit::copyAvailable, this, &CodeEditor::onCopyAvail);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::onUpdateCursor);

    updateLineNumberAreaWidth();

    QSettings set;
    d_showNumbers = set.value(s_numbersKey).toBool();
    // The stored choice may have switched the numbers on, which changes the margin computed a few
    // lines above.
    updateLineNumberAreaWidth();
    viewport()->update();
    // The current font serves as the default, so it stays in place when nothing has been stored.
    setFont(set.value(s_fontKey, font()).value<QFont>());

    connect(this, &QPlainTextEdit::textChanged, this, &CodeEditor::onTextChanged);
    // Single-shot timers start afresh on each start() call, which is what turns a burst of signals
    // into one update.
    d_modelTimer.setSingleShot(true);
    d_locationTimer.setSingleShot(true);
    connect(&d_modelTimer, &QTimer::timeout, this, &CodeEditor::onUpdateModel);
    connect(&d_locationTimer, &QTimer::timeout, this, &CodeEditor::onUpdateLocation);
}

bool CodeEditor::loadFromString(const QString& text, const QString& path)
{
    // setPlainText emits textChanged before it returns; the flag keeps onTextChanged from
    // scheduling a model update for a load.
    d_loading = true;
    setPlainText(text);
    d_loading = false;
    d_path = path;
    // The recorded locations are line and column pairs of the previous text and mean nothing in
    // the new one.
    d_backHisto.clear();
    d_forwardHisto.clear();
    document()->setModified(false);
    // setModified signals only a change of state, so this tells listeners about the load even if
    // the flag was already false.
    emit modificationChanged(false);
    return true;
}

QString CodeEditor::getPath() const
{
    return d_path;
}

// Either pointer may be null when the caller wants only the other value. Both results start at 0.
void CodeEditor::getCursorPosition(int* line, int* col) const
{
    const QTextCursor cur = textCursor();
    if (line != nullptr)
        *line = cur.blockNumber();
    if (col != nullptr)
        *col = cur.positionInBlock();
}

// Moves the cursor and records the new place without waiting for the location timer. A line
// outside the text is ignored altogether. The column is not limited to the line: with a line at
// position 10 holding 5 characters, column 8 gives position 18, beyond that line's end at 15, so
// callers that must stay on the line limit the column first, as handleGoto does.
void CodeEditor::setCursorPosition(int line, int col, bool center)
{
    if (line < 0 || line >= blockCount())
        return;
    const int pos = document()->findBlockByNumber(line).position() + col;
    // A column past the end of the document leaves the cursor where it is.
    if (pos >= 0 && pos < document()->characterCount()) {
        QTextCursor cur(document());
        cur.setPosition(pos);
        setTextCursor(cur);
    }
    if (center)
        centerCursor();
    else
        ensureCursorVisible();
    updateExtraSelections();
    // The cursor signal has also started the location timer; its later report finds the same place
    // at the end of the history and adds no second entry.
    onUpdateLocation();
}

void CodeEditor::setCharPerTab(quint8 n)
{
    d_charPerTab = n;
    updateTabWidth();
}

// The tab stop is measured in digits of the current font, so it has to be computed again after a
// change of font or of d_charPerTab; viewportEvent and setCharPerTab see to that.
void CodeEditor::updateTabWidth()
{
    setTabStopDistance(d_charPerTab * fontMetrics().horizontalAdvance(QLatin1Char('0')));
}

// Changes this editor only and stores nothing; handleShowLinenumbers is the variant that also
// saves the choice.
void CodeEditor::setShowNumbers(bool on)
{
    d_showNumbers = on;
    updateLineNumberAreaWidth();
    viewport()->update();
    d_numArea->update();
}

void CodeEditor::setPaintIndents(bool on)
{
    d_paintIndents = on;
    update();
    viewport()->update();
}

// Without numbers a strip of 10 pixels remains for marks, the pointer and line selection by mouse.
// Otherwise the width follows the digits of the largest line number: 250 lines divide down to 25
// and then 2, giving 3 digits plus 5 pixels of padding.
int CodeEditor::lineNumberAreaWidth() const
{
    if (!d_showNumbers)
        return 10;
    int digits = 1;
    for (int n = qMax(1, blockCount()); n >= 10; n /= 10)
        ++digits;
    return digits * fontMetrics().horizontalAdvance(QLatin1Char('9')) + 5;
}

// Built once: the current line is re-highlighted on every cursor move.
static const QTextCharFormat& currentLineFormat()
{
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        f.setBackground(QColor(Qt::yellow).lighter(170));
        f.setProperty(QTextFormat::FullWidthSelection, true);
        return f;
    }();
    return format;
}

// setExtraSelections replaces the whole list, so the current line, the marks and the links are put
// together anew each time. Code that changes d_marks or d_links must call this for the change to
// show.
void CodeEditor::updateExtraSelections()
{
    QList<QTextEdit::ExtraSelection> all;
    all.reserve(1 + d_marks.size() + d_links.size());
    QTextEdit::ExtraSelection line;
    line.format = currentLineFormat();
    line.cursor = textCursor();
    // A full-width format colours the whole line from a bare cursor; with the selection kept, it
    // would cover each selected line.
    line.cursor.clearSelection();
    all.append(line);
    all += d_marks;
    all += d_links;
    setExtraSelections(all);
}

void CodeEditor::numberAreaDoubleClicked(int)
{
}

void CodeEditor::updateModel()
{
}

void CodeEditor::updateLineNumberAreaWidth()
{
    // The viewport's resize that follows reaches resizeEvent, which fits the number area.
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

// Keeps the number area in step with the viewport: a vertical scroll by dy moves the painted
// pixels along, any other request repaints the same horizontal strip.
void CodeEditor::updateLineNumberArea(const QRect& rect, int dy)
{
    if (dy != 0)
        d_numArea->scroll(0, dy);
    else
        d_numArea->update(0, rect.y(), d_numArea->width(), rect.height());
    // A request for the whole viewport can follow from a change of font, so the width is computed
    // again.
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth();
}

void CodeEditor::highlightCurrentLine()
{
    updateExtraSelections();
}

// The editor reports these states only through signals, so this slot and the next two keep the
// last value for the conditions of the edit commands.
void CodeEditor::onUndoAvail(bool on)
{
    d_undoAvail = on;
}

void CodeEditor::onRedoAvail(bool on)
{
    d_redoAvail = on;
}

void CodeEditor::onCopyAvail(bool on)
{
    d_copyAvail = on;
}

void CodeEditor::onUpdateCursor()
{
    // Each move starts the wait again, so only a place where the cursor rests for half a second is
    // recorded.
    d_locationTimer.start(500);
}

void CodeEditor::onTextChanged()
{
    if (!d_loading)
        d_modelTimer.start(d_modelDelay);
}

void CodeEditor::onUpdateModel()
{
    updateModel();
}

// Keeps each location at most once, with the newest at the end: visiting A after A, B, C gives B,
// C, A. A repeat of the last entry changes nothing.
void CodeEditor::recordLocation(const Location& loc)
{
    if (d_backHisto.isEmpty() || d_backHisto.last() != loc) {
        d_backHisto.removeAll(loc);
        d_backHisto.append(loc);
    }
}

void CodeEditor::onUpdateLocation()
{
    const QTextCursor cur = textCursor();
    const Location loc(cur.blockNumber(), cur.positionInBlock());
    // The lock keeps a step back from being recorded as a new visit, while listeners are still
    // told the position.
    if (!d_pushBackLock)
        recordLocation(loc);
    emit sigUpdateLocation(loc.line, loc.col);
}

void CodeEditor::resizeEvent(QResizeEvent* e)
{
    QPlainTextEdit::resizeEvent(e);
    if (d_numArea == nullptr) // a font set during construction, before the area exists
        return;
    const QRect cr = contentsRect();
    // The area lies in the left viewport margin and needs the same width as the margin set by
    // updateLineNumberAreaWidth, or it would cover text or leave a gap.
    d_numArea->setGeometry(cr.left(), cr.top(), lineNumberAreaWidth(), cr.height());
}

// Both the tab stop and the number area are measured from the font, so a new font refreshes them
// before the base class handles the event.
bool CodeEditor::viewportEvent(QEvent* e)
{
    if (e->type() == QEvent::FontChange) {
        updateTabWidth();
        updateLineNumberAreaWidth();
    }
    return QPlainTextEdit::viewportEvent(e);
}

void CodeEditor::paintEvent(QPaintEvent* e)
{
    // The text comes first, so that the guides are drawn over its background and highlights.
    QPlainTextEdit::paintEvent(e);
    if (d_paintIndents)
        paintIndents();
}

// Draws one vertical guide per indentation level through the visible blocks. contentOffset gives
// the origin of the first visible block, from which y adds up the block heights until the viewport
// is passed.
void CodeEditor::paintIndents()
{
    QPainter p(viewport());
    p.setPen(Qt::lightGray);
    const QPointF offset = contentOffset();
    const qreal tab = tabStopDistance();
    const int height = viewport()->height();
    qreal y = offset.y();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF r = blockBoundingRect(block);
        const qreal x0 = offset.x() + r.left();
        const qreal top = y + r.top();
        const int level = countIndent(block, d_charPerTab);
        for (int i = 0; i <= level; ++i) {
            // For level 2, a tab of 40 and x0 at 0, the guides fall at -35, 5 and 45: the first is
            // out of view, the others stand 5 pixels inside each level.
            const int x = int(x0 + (i - 1) * tab + 5);
            p.drawLine(x, int(top), x, int(top + r.height() - 1));
        }
        y += r.height();
        if (y > height)
            break;
    }
}

// Only the vertical position counts; x is fixed at the left edge so that clicks anywhere across
// the number area give the line at that height.
int CodeEditor::lineAt(const QPoint& p) const
{
    return cursorForPosition(QPoint(contentsRect().left(), p.y() - int(contentOffset().y())))
        .blockNumber();
}

// Selects whole lines with the cursor at the end named by to: downwards it ends after the last
// character, upwards or on a single line it ends at the start of the line. The Shift click in the
// number area relies on this to tell the fixed end. Lines outside the text leave the selection
// alone.
void CodeEditor::selectLines(int from, int to)
{
    const int n = blockCount();
    if (from < 0 || to < 0 || from >= n || to >= n)
        return;
    const QTextBlock a = document()->findBlockByNumber(from);
    const QTextBlock b = document()->findBlockByNumber(to);
    QTextCursor cur(document());
    if (from < to) {
        cur.setPosition(a.position());
        // A block's length includes its separator; one less keeps the selection's end on this line
        // instead of at the start of the next.
        cur.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
    } else {
        cur.setPosition(a.position() + a.length() - 1);
        cur.setPosition(b.position(), QTextCursor::KeepAnchor);
    }
    setTextCursor(cur);
}

// Position of the first character of the block that is not white space, or the block's
// end (position + length) when there is none.
static int firstNonSpacePos(const QTextBlock& block)
{
    const QString text = block.text();
    for (int i = 0; i < text.size(); ++i) {
        if (!text.at(i).isSpace())
            return block.position() + i;
    }
    return block.position() + block.length();
}

// Decides whether Tab and Backtab work on whole lines. Any selection counts, so Tab does not
// overwrite selected text. In a blank line every position counts, as firstNonSpacePos then returns
// a place past the text.
bool CodeEditor::cursorInIndentation() const
{
    const QTextCursor cur = textCursor();
    return cur.hasSelection() || cur.position() <= firstNonSpacePos(cur.block());
}

void CodeEditor::keyPressEvent(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers();
    if (e->key() == Qt::Key_Tab) {
        // Ignored rather than handled, so a parent widget can use Ctrl+Tab, for instance to change
        // pages.
        if (mods & Qt::ControlModifier) {
            e->ignore();
            return;
        }
        if (!isReadOnly() && cursorInIndentation() && mods == Qt::NoModifier) {
            indent();
            e->accept();
        } else if (isReadOnly() || mods != Qt::NoModifier) {
            QPlainTextEdit::keyPressEvent(e);
        } else {
            e->accept();
            // Inserts a fixed number of spaces, not up to the next stop: with 4 characters per
            // tab, column 6 becomes column 10.
            textCursor().insertText(QString(d_charPerTab, QLatin1Char(' ')));
        }
        return;
    }
    if (e->key() == Qt::Key_Backtab) {
        if (mods & Qt::ControlModifier) {
            e->ignore();
            return;
        }
        // No test for a missing modifier as with Tab, because Backtab normally arrives with Shift
        // held.
        if (!isReadOnly() && cursorInIndentation()) {
            unindent();
            e->accept();
        } else {
            QPlainTextEdit::keyPressEvent(e);
        }
        return;
    }
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        if (mods != Qt::NoModifier)
            return;
        QTextCursor block = textCursor();
        // Joins the new line and its copied indentation into one step, so a single undo removes
        // both.
        block.beginEditBlock();
        QPlainTextEdit::keyPressEvent(e);
        // Fetched after the base class has split the line, so its block is the new line and the
        // previous block is the one to copy from.
        QTextCursor cur = textCursor();
        const QTextBlock prev = cur.block().previous();
        if (prev.isValid()) {
            // For a previous line of 4 spaces only, firstNonSpacePos counts the separator too and
            // gives 5; the text size limits n to 4. White space is copied as it stands, tabs
            // included.
            const int n = qMin(firstNonSpacePos(prev) - prev.position(), prev.text().size());
            if (n > 0) {
                cur.insertText(prev.text().left(n));
                setTextCursor(cur);
            }
        }
        block.endEditBlock();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

// While links are shown, a click follows the link instead of placing the cursor. The place of the
// click is recorded first and setCursorPosition then records the target, so Go Back returns to the
// link.
void CodeEditor::mousePressEvent(QMouseEvent* e)
{
    if (!d_links.isEmpty()) {
        const QTextCursor cur = cursorForPosition(e->pos());
        if (!d_pushBackLock)
            recordLocation(Location(cur.blockNumber(), cur.positionInBlock()));
        QApplication::restoreOverrideCursor();
        // Cleared before the jump, because setCursorPosition rebuilds the highlights and would
        // otherwise show the links again.
        d_links.clear();
        setCursorPosition(d_linkLine, d_linkCol, true);
        return;
    }
    if (QApplication::keyboardModifiers() == Qt::ControlModifier)
        return;
    QPlainTextEdit::mousePressEvent(e);
}

void CodeEditor::mouseMoveEvent(QMouseEvent* e)
{
    QPlainTextEdit::mouseMoveEvent(e);
    // A link lasts only until the mouse moves: the override cursor is taken back, and the
    // highlights are rebuilt without the link.
    if (!d_links.isEmpty()) {
        QApplication::restoreOverrideCursor();
        d_links.clear();
        updateExtraSelections();
    }
}

// ---- editing commands

void CodeEditor::handleEditUndo()
{
    // The same slot answers whether the command is possible and carries it out. In these handlers
    // anything with an effect stands after the proceed call, so that asking changes nothing.
    if (!Gui::UiFunction::proceed(d_undoAvail))
        return;
    undo();
}

void CodeEditor::handleEditRedo()
{
    if (!Gui::UiFunction::proceed(d_redoAvail))
        return;
    redo();
}

void CodeEditor::handleEditCut()
{
    // Cut needs a writable text as well as a selection; copy below needs only the selection.
    if (!Gui::UiFunction::proceed(!isReadOnly() && d_copyAvail))
        return;
    cut();
}

void CodeEditor::handleEditCopy()
{
    if (!Gui::UiFunction::proceed(d_copyAvail))
        return;
    copy();
}

void CodeEditor::handleEditPaste()
{
    // The clipboard returns a null string when it holds no text, an image for instance, and the
    // command is then not possible.
    if (!Gui::UiFunction::proceed(!isReadOnly() && !QApplication::clipboard()->text().isNull()))
        return;
    paste();
}

void CodeEditor::handleEditSelectAll()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    selectAll();
}

// ---- search and goto

void CodeEditor::handleFind()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    // Offered as the preset text; whether it is empty also decides below where the search starts.
    const QString sel = textCursor().selectedText();
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Find Text"),
                                               tr("Enter a string to look for:"),
                                               QLineEdit::Normal, sel, &ok);
    if (!ok)
        return;
    d_find = text;
    // Without a selection the search covers the text from its top; with one it goes on from the
    // cursor.
    find(sel.isEmpty());
}

void CodeEditor::handleFindAgain()
{
    // Possible only after handleFind has stored a text to look for.
    if (!Gui::UiFunction::proceed(!d_find.isEmpty()))
        return;
    find(false);
}

void CodeEditor::handleReplace()
{
    // Text replacement is not offered; never answering the query keeps the entry greyed.
}

void CodeEditor::handleGoto()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    int line = 0;
    int col = 0;
    getCursorPosition(&line, &col);
    bool ok = false;
    const int v = QInputDialog::getInt(this, tr("Goto Line"),
                                       tr("Please\tenter a valid line number:"), line + 1, 1,
                                       999999, 1, &ok);
    if (!ok)
        return;
    // The column is kept only as far as the target line reaches: past its end it would
    // land on a following line.
    const QTextBlock target = document()->findBlockByNumber(v - 1);
    if (target.isValid())
        col = qMin(col, target.length() - 1);
    setCursorPosition(v - 1, col, false);
}

// Searches line by line without regard to case, so a match cannot span two lines. When nothing is
// found, cursor and selection stay as they were.
void CodeEditor::find(bool fromTop)
{
    int line = 0;
    int col = 0;
    getCursorPosition(&line, &col);
    const int startLine = fromTop ? 0 : line;
    int from = fromTop ? 0 : col + 1;
    bool wrapped = false;
    const int n = blockCount();
    int l = startLine;
    if (l >= n)
        return;
    int p = -1;
    for (;;) {
        p = lineText(l).indexOf(d_find, from, Qt::CaseInsensitive);
        if (p >= 0)
            break;
        // The start column applies to the first line only; the following ones are searched from
        // their beginning.
        from = 0;
        if (startLine != 0 && !wrapped && l == n - 1) {
            wrapped = true;
            l = -1;
        }
        ++l;
        if (l >= n)
            return;
    }
    const int len = d_find.size();
    // Records the hit in the history and scrolls to its end. The selection made last leaves the
    // cursor at the same place, so the delayed location report adds nothing.
    setCursorPosition(l, p + len, false);
    // Back to the line's start first, so that the view shows as much of the line as it can.
    setTextCursor(QTextCursor(document()->findBlockByNumber(l)));
    ensureCursorVisible();
    selectRange(l, p, l, p + len);
}

QString CodeEditor::lineText(int line) const
{
    if (line < 0 || line >= blockCount())
        return QString();
    return document()->findBlockByNumber(line).text();
}

// The anchor goes to the first position and the cursor to the second, so the order of the
// arguments sets the direction. Columns are added unchecked to the line's position; a result
// outside the document cancels the whole selection.
void CodeEditor::selectRange(int fromLine, int fromCol, int toLine, int toCol)
{
    const int n = blockCount();
    if (fromLine < 0 || toLine < 0 || fromLine >= n || toLine >= n)
        return;
    const int anchor = document()->findBlockByNumber(fromLine).position() + fromCol;
    const int pos = document()->findBlockByNumber(toLine).position() + toCol;
    const int end = document()->characterCount();
    // characterCount includes the final separator, so the last valid cursor position is one less
    // than the count.
    if (anchor < 0 || pos < 0 || anchor >= end || pos >= end)
        return;
    QTextCursor cur(document());
    cur.setPosition(anchor);
    cur.setPosition(pos, QTextCursor::KeepAnchor);
    setTextCursor(cur);
    ensureCursorVisible();
}

// ---- indentation

int CodeEditor::countIndent(const QTextBlock& block, int unit, int* charCount, bool* allWhite,
                            bool* special)
{
    LISP_ASSERT(special == nullptr || charCount != nullptr);
    if (allWhite != nullptr)
        *allWhite = false;
    if (charCount != nullptr)
        *charCount = 0;
    const QString text = block.text();
    int width = 0;
    int chars = 0;
    for (; chars < text.size(); ++chars) {
        const QChar c = text.at(chars);
        if (c == QLatin1Char('\t'))
            width += unit;
        else if (c == QLatin1Char(' '))
            width += 1;
        else
            break;
    }
    if (charCount != nullptr)
        *charCount = chars;
    if (allWhite != nullptr)
        *allWhite = chars == text.size();
    // A unit of zero would divide by zero; such lines have no level.
    const int level = unit > 0 ? width / unit : 0;
    if (special == nullptr)
        return level;
    const int p = text.indexOf(QLatin1String("::="));
    const int q = text.indexOf(QLatin1String("//"));
    // Special lines are those that begin with a // comment, or hold ::= with no // before it. "a
    // ::= b" is special, "x // y ::= z" is not, because the ::= stands inside the comment.
    if (q == chars || (p != -1 && (q == -1 || p < q))) {
        *special = true;
        return 0;
    }
    return level;
}

void CodeEditor::coveredLines(int* first, int* last) const
{
    const QTextCursor cur = textCursor();
    const int selStart = cur.selectionStart();
    const int selEnd = cur.selectionEnd();
    LISP_ASSERT(selStart <= selEnd);
    const QTextBlock a = document()->findBlock(selStart);
    const QTextBlock b = document()->findBlock(selEnd);
    *first = a.blockNumber();
    *last = b.blockNumber();
    if (selStart != selEnd && b.position() == selEnd && *last > *first)
        --*last;
}

// Replaces the first count characters of the block by text.
static void replaceLead(QTextDocument* doc, const QTextBlock& block, int count, const QString& text)
{
    QTextCursor cur(doc);
    cur.setPosition(block.position());
    cur.setPosition(block.position() + count, QTextCursor::KeepAnchor);
    cur.insertText(text);
}

void CodeEditor::indent()
{
    int first = 0;
    int last = 0;
    coveredLines(&first, &last);
    QTextCursor cur = textCursor();
    // One edit block around the loop makes the change of all lines a single undo step.
    cur.beginEditBlock();
    const QString unit(d_charPerTab, QLatin1Char(' '));
    for (QTextBlock b = document()->findBlockByNumber(last); b.isValid() && b.blockNumber() >= first;
         b = b.previous()) {
        QTextCursor ins(b);
        // A fresh cursor on a block stands at its start, so the spaces go before the existing
        // white space, which is kept as it is.
        ins.insertText(unit);
    }
    cur.endEditBlock();
}

// Takes one level off each selected line and rewrites the rest as spaces: with 4 characters per
// tab, 9 spaces become 4 and 6 become none, while 3 are below one level and stay.
void CodeEditor::unindent()
{
    const QTextCursor cur = textCursor();
    const int selStart = cur.selectionStart();
    const int selEnd = cur.selectionEnd();
    LISP_ASSERT(selStart <= selEnd);
    const int first = document()->findBlock(selStart).blockNumber();
    QTextCursor edit = cur;
    edit.beginEditBlock();
    // Works upwards because selEnd was read before the edits: the last block is compared with it
    // while its position still holds, and changes further down do not move the blocks above.
    for (QTextBlock b = document()->findBlock(selEnd); b.isValid() && b.blockNumber() >= first;
         b = b.previous()) {
        int chars = 0;
        const int level = countIndent(b, d_charPerTab, &chars);
        // A block that begins exactly at selEnd is left alone, so a selection ending at column 0
        // of a line does not shift that line.
        if (level > 0 && b.position() != selEnd)
            replaceLead(document(), b, chars, QString((level - 1) * d_charPerTab, QLatin1Char(' ')));
    }
    edit.endEditBlock();
}

// Gives all covered lines the same indentation whatever they had before; a negative level counts
// as 0.
void CodeEditor::setIndentation(int level)
{
    int first = 0;
    int last = 0;
    coveredLines(&first, &last);
    const QString lead(qMax(0, level) * d_charPerTab, QLatin1Char(' '));
    QTextCursor cur = textCursor();
    cur.beginEditBlock();
    for (QTextBlock b = document()->findBlockByNumber(last); b.isValid() && b.blockNumber() >= first;
         b = b.previous()) {
        int chars = 0;
        countIndent(b, d_charPerTab, &chars);
        replaceLead(document(), b, chars, lead);
    }
    cur.endEditBlock();
}

// Rewrites uneven indentation as whole levels of spaces. The edits stay within their lines, so the
// line numbers remain valid from first to last. It opens no edit block itself; handleFixIndent
// wraps the call to make it one undo step.
void CodeEditor::fixIndents()
{
    int first = 0;
    int last = 0;
    coveredLines(&first, &last);
    for (int l = first; l <= last; ++l) {
        const QTextBlock b = document()->findBlockByNumber(l);
        int chars = 0;
        bool allWhite = false;
        bool special = false;
        const int level = countIndent(b, d_charPerTab, &chars, &allWhite, &special);
        if (chars == 0)
            continue;
        // Lines of nothing but white space are emptied.
        if (allWhite) {
            replaceLead(document(), b, chars, QString());
            continue;
        }
        // With 4 characters per tab, 6 spaces round down to 4 and 9 to 8, but 2 spaces become 4,
        // so that an indented line does not lose its indentation. Special lines move to the left
        // edge.
        const int n = special ? 0 : (level == 0 ? 1 : level);
        replaceLead(document(), b, chars, QString(n * d_charPerTab, QLatin1Char(' ')));
    }
}

void CodeEditor::handleIndent()
{
    if (!Gui::UiFunction::proceed(!isReadOnly()))
        return;
    indent();
}

void CodeEditor::handleUnindent()
{
    if (!Gui::UiFunction::proceed(!isReadOnly()))
        return;
    unindent();
}

void CodeEditor::handleSetIndent()
{
    if (!Gui::UiFunction::proceed(!isReadOnly()))
        return;
    bool ok = false;
    // The dialog limits the level to 20, which also bounds the length of the inserted lead.
    const int level = QInputDialog::getInt(this, tr("Set Indentation Level"),
                                           tr("Enter the indentation level (0..20):"), 0, 0, 20, 1,
                                           &ok);
    if (ok)
        setIndentation(level);
}

void CodeEditor::handleFixIndent()
{
    if (!Gui::UiFunction::proceed(!isReadOnly()))
        return;
    QTextCursor cur = textCursor();
    cur.beginEditBlock();
    fixIndents();
    cur.endEditBlock();
}

// ---- printing, export and settings

void CodeEditor::handlePrint()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    // There is no print output.
}

// The suffix is compared without regard to case, so "a.PDF" stays as it is and "a.txt" becomes
// "a.txt.pdf".
QString CodeEditor::pdfFileName(const QString& chosen)
{
    if (QFileInfo(chosen).suffix().toUpper() == QLatin1String("PDF"))
        return chosen;
    return chosen + QLatin1String(".pdf");
}

void CodeEditor::handleExportPdf()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Export PDF"), QString(),
                                                        QStringLiteral("*.pdf"));
    if (chosen.isEmpty())
        return;
    // The name is settled, but no document is produced.
    const QString path = pdfFileName(chosen);
    Q_UNUSED(path);
}

void CodeEditor::handleShowLinenumbers()
{
    // While the menu is asking, the entry gets its tick from the current state; this has to come
    // before proceed, after which the query goes no further.
    if (Gui::UiFunction::isQuery() && Gui::UiFunction::current() != nullptr) {
        Gui::UiFunction::current()->setCheckable(true);
        Gui::UiFunction::current()->setChecked(d_showNumbers);
    }
    if (!Gui::UiFunction::proceed(true))
        return;
    const bool v = !d_showNumbers;
    // Stored for editors created later, which read it in their constructor; other open editors
    // keep their state.
    QSettings().setValue(s_numbersKey, v);
    d_showNumbers = v;
    updateLineNumberAreaWidth();
    viewport()->update();
    d_numArea->update();
}

void CodeEditor::handleSetFont()
{
    if (!Gui::UiFunction::proceed(true))
        return;
    bool ok = false;
    const QFont f =
        QFontDialog::getFont(&ok, font(), this, QString(), QFontDialog::FontDialogOptions());
    if (!ok)
        return;
    QSettings set;
    set.setValue(s_fontKey, QVariant::fromValue(f));
    // Written out at once instead of at some later time.
    set.sync();
    // The font change reaches viewportEvent, which adapts the tab stop and the number area.
    setFont(f);
}

// ---- history

void CodeEditor::handleGoBack()
{
    // The last entry stands for the present place, so a step back needs at least two.
    if (!Gui::UiFunction::proceed(d_backHisto.size() > 1))
        return;
    // With A, B, C recorded, C moves to the forward list and the cursor goes to B, which stays as
    // the last entry. The lock must enclose the jump, because setCursorPosition reports the new
    // location before it returns.
    d_pushBackLock = true;
    d_forwardHisto.append(d_backHisto.takeLast());
    const Location loc = d_backHisto.last();
    setCursorPosition(loc.line, loc.col, true);
    d_pushBackLock = false;
}

void CodeEditor::handleGoForward()
{
    if (!Gui::UiFunction::proceed(!d_forwardHisto.isEmpty()))
        return;
    const Location loc = d_forwardHisto.takeLast();
    // Not locked, unlike the step back: the jump itself puts the location back at the end of the
    // back history.
    setCursorPosition(loc.line, loc.col, true);
}

// ---- context menu

void CodeEditor::installDefaultPopup()
{
    // The menu is a child of the editor and goes with it. Call this once per editor, since another
    // call would add a second menu and a second set of shortcuts for the same keys.
    Gui::AutoMenu* pop = new Gui::AutoMenu(this, true);
    const auto key = [](const char* text) {
        return QKeySequence::fromString(QLatin1String(text), QKeySequence::PortableText);
    };
    // SLOT names are plain strings, so the compiler does not notice when a handler is renamed. The
    // final true puts the key on a shortcut object whose host is this editor, so it works while
    // the editor or one of its children has the focus.
    pop->addCommand(tr("Undo"), this, SLOT(handleEditUndo()), key("CTRL+Z"), true);
    pop->addCommand(tr("Redo"), this, SLOT(handleEditRedo()), key("CTRL+Y"), true);
    pop->addSeparator();
    pop->addCommand(tr("Cut"), this, SLOT(handleEditCut()), key("CTRL+X"), true);
    pop->addCommand(tr("Copy"), this, SLOT(handleEditCopy()), key("CTRL+C"), true);
    pop->addCommand(tr("Paste"), this, SLOT(handleEditPaste()), key("CTRL+V"), true);
    pop->addCommand(tr("Select all"), this, SLOT(handleEditSelectAll()), key("CTRL+A"), true);
    pop->addSeparator();
    // With false, the key of this entry and the next stays on the menu action itself and no
    // separate shortcut object is made.
    pop->addCommand(tr("Find..."), this, SLOT(handleFind()), key("CTRL+F"), false);
    pop->addCommand(tr("Find again"), this, SLOT(handleFindAgain()), key("F3"), false);
    pop->addCommand(tr("Replace..."), this, SLOT(handleReplace()), key("CTRL+R"), true);
    pop->addSeparator();
    pop->addCommand(tr("&Goto..."), this, SLOT(handleGoto()), key("CTRL+G"), true);
    pop->addCommand(tr("Go Back"), this, SLOT(handleGoBack()), key("ALT+Left"), true);
    pop->addCommand(tr("Go Forward"), this, SLOT(handleGoForward()), key("ALT+Right"), true);
    pop->addSeparator();
    pop->addCommand(tr("Indent"), this, SLOT(handleIndent()), QKeySequence(), false);
    pop->addCommand(tr("Unindent"), this, SLOT(handleUnindent()), QKeySequence(), false);
    pop->addCommand(tr("Fix Indents"), this, SLOT(handleFixIndent()), QKeySequence(), false);
    pop->addCommand(tr("Set Indentation Level..."), this, SLOT(handleSetIndent()), QKeySequence(),
                    false);
    pop->addSeparator();
    pop->addCommand(tr("Set &Font..."), this, SLOT(handleSetFont()), QKeySequence(), false);
    pop->addCommand(tr("Show &Linenumbers"), this, SLOT(handleShowLinenumbers()), QKeySequence(),
                    false);
}
