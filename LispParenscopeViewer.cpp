// The source viewer: colouring, nesting and occurrence marks, and the atom links.
#include "LispParenscope.h"
#include "LispHighlighter.h"
#include "LispLexer.h"
#include "LispVocabulary.h"

#include <QApplication>
#include <QFontInfo>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QTextBlock>

Parenscope::Viewer::Viewer(Parenscope* parent)
    : CodeEditor(parent), d_nav(parent), d_hl(nullptr), d_curList(nullptr)
{
    setCharPerTab(3);
    setShowNumbers(true);
    setPaintIndents(false);
    setReadOnly(true);
    // Read-only, yet with a visible cursor that the keys move (Home, End, Ctrl+Home, ...).
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    installDefaultPopup();

    d_hl = new Lisp::Highlighter(document());
    for (int i = 0; i < Lisp::Vocabulary::functionCount; i++)
        d_hl->addFunction(Lisp::Lexer::getSymbol(QByteArray(Lisp::Vocabulary::functions[i])).constData());
    for (int i = 0; i < Lisp::Vocabulary::variableCount; i++)
        d_hl->addVariable(Lisp::Lexer::getSymbol(QByteArray(Lisp::Vocabulary::variables[i])).constData());

    QSettings s;
    if (!s.contains("CodeEditor/Font")) {
        QFont f(QStringLiteral("Consolas"));
        if (!f.exactMatch())
            f = QFont(QStringLiteral("DejaVu Sans Mono"));
        if (f.pointSizeF() < 10.0)
            f.setPointSize(10);
        setFont(f);
    }
    updateTabWidth();
}

void Parenscope::Viewer::setSyntax(Lisp::Syntax s)
{
    d_hl->setSyntax(s);
}

Lisp::Syntax Parenscope::Viewer::syntax() const
{
    return d_hl->syntax();
}

Parenscope::Viewer::~Viewer()
{
}

namespace {

// The reader holds rows and columns beyond the range of a position at the last value: a
// position there says only that the place lies somewhere beyond, so nothing is painted
// for it (it would land on the wrong text, and on a long line each costs a layout).
bool beyondLimit(const Lisp::RowCol& pos)
{
    return pos.col() >= Lisp::RowCol::MaxCol || pos.row() >= Lisp::RowCol::MaxRow;
}

// While it lives, cursors made on the document skip computing their horizontal place,
// which lays out every block they touch (the selections only need their two positions).
// It holds an edit block without edits, so ending it changes nothing; the document's
// signals are held meanwhile, as its end would announce a change of contents.
class CursorBatch
{
public:
    explicit CursorBatch(QTextDocument* doc) : d_cursor(doc) { d_cursor.beginEditBlock(); }
    ~CursorBatch()
    {
        const QSignalBlocker quiet(d_cursor.document());
        d_cursor.endEditBlock();
    }

private:
    Q_DISABLE_COPY(CursorBatch)
    QTextCursor d_cursor;
};

} // namespace

int Parenscope::Viewer::documentPosition(const Lisp::RowCol& pos) const
{
    // Positions of another text (a generated view asks for the forms of the original file)
    // may lie beyond this document; they are held inside it.
    const QTextDocument* doc = document();
    QTextBlock block = doc->findBlockByNumber(int(pos.row()) - 1);
    if (!block.isValid())
        block = doc->lastBlock();
    const int col = pos.col() > 0 ? int(pos.col()) - 1 : 0;
    return block.position() + qMin(col, qMax(block.length() - 1, 0));
}

void Parenscope::Viewer::addNestingMarks(QList<QTextEdit::ExtraSelection>& sel, const Lisp::Reader::List* top,
                                         int depth) const
{
    // Walks the list's sub-lists in element order with an explicit stack, so that deep
    // nesting cannot exhaust the call stack; the marks come out as a depth-first walk.
    struct Frame
    {
        const Lisp::Reader::List* list;
        int depth;
        int next;
    };
    QVector<Frame> stack;
    QVector<QTextCharFormat> formats; // by depth, shared by the marks of a depth
    const CursorBatch batch(document());
    const int last = qMax(document()->characterCount() - 1, 0);
    // 'start' is the list's opening bracket, its position in the enclosing list.
    auto mark = [&](const Lisp::Reader::List* l, const Lisp::RowCol& start, int d) {
        if (!beyondLimit(start)) {
            const int level = d - depth;
            while (formats.size() <= level) {
                QTextCharFormat f;
                f.setBackground(QColor(Qt::red).lighter(195 - 5 * (depth + formats.size())));
                formats.append(f);
            }
            QTextEdit::ExtraSelection s;
            s.cursor = QTextCursor(document());
            s.cursor.setPosition(documentPosition(start));
            s.cursor.setPosition(qMin(documentPosition(l->end) + 1, last), QTextCursor::KeepAnchor);
            s.format = formats.at(level);
            sel.append(s);
        }
        stack.append(Frame { l, d, 0 });
    };
    mark(top, top->start(), depth);
    while (!stack.isEmpty()) {
        Frame& f = stack.last();
        if (f.next >= f.list->elements.size()) {
            stack.removeLast();
            continue;
        }
        const int i = f.next++;
        const Lisp::Reader::Value& e = f.list->elements.at(i);
        if (e.type() == Lisp::Reader::Value::List_) {
            // The position at hand, rather than start(), which searches the enclosing list.
            const Lisp::RowCol start = i < f.list->elementPositions.size() ? f.list->elementPositions.at(i)
                                                                           : e.getList()->start();
            mark(e.getList(), start, f.depth + 1); // may reallocate the stack: 'f' is not used after
        }
    }
}

void Parenscope::Viewer::updateExtraSelections()
{
    QList<QTextEdit::ExtraSelection> sel;
    QTextEdit::ExtraSelection line;
    line.format.setBackground(QColor(Qt::yellow).lighter(170));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = textCursor();
    line.cursor.clearSelection();
    sel.append(line);

    if (d_curList && d_curList->outer)
        addNestingMarks(sel, d_curList, 0);
    sel += d_marks;
    sel += d_links;
    setExtraSelections(sel);
}

void Parenscope::Viewer::markOccurrences(const QList<Lisp::Reader::Ref>& refs)
{
    d_marks.clear();
    d_marks.reserve(refs.size());
    QTextDocument* doc = document();
    const int last = qMax(doc->characterCount() - 1, 0);
    QTextCharFormat format; // one format shared by all marks
    format.setBackground(QColor(237, 235, 243));
    {
        const CursorBatch batch(doc);
        for (const Lisp::Reader::Ref& r : refs) {
            if (beyondLimit(r.pos))
                continue;
            const int row = qMax(int(r.pos.row()) - 1, 0);
            const int col = qMax(int(r.pos.col()) - 1, 0);
            const QTextBlock block = doc->findBlockByNumber(row);
            if (!block.isValid())
                continue;
            QTextEdit::ExtraSelection s;
            s.cursor = QTextCursor(block);
            const int start = qMin(block.position() + col, last);
            s.cursor.setPosition(start);
            s.cursor.setPosition(qMin(start + int(r.len), last), QTextCursor::KeepAnchor);
            s.format = format;
            d_marks.append(s);
        }
    }
    updateExtraSelections();
}

void Parenscope::Viewer::updateModel()
{
    markOccurrences(QList<Lisp::Reader::Ref>());
}

void Parenscope::Viewer::mouseMoveEvent(QMouseEvent* e)
{
    QPlainTextEdit::mouseMoveEvent(e);
    if (QApplication::keyboardModifiers() != Qt::ControlModifier) {
        if (!d_links.isEmpty()) {
            QApplication::restoreOverrideCursor();
            d_links.clear();
            updateExtraSelections();
        }
        return;
    }
    QTextCursor cur = cursorForPosition(e->localPos().toPoint());
    const QPair<Lisp::Reader::List*, int> res = d_nav
            ? d_nav->findListAt(getPath(), quint32(cur.blockNumber() + 1), quint32(cur.positionInBlock() + 1))
            : qMakePair(static_cast<Lisp::Reader::List*>(nullptr), -1);
    const bool wasEmpty = d_links.isEmpty();
    d_links.clear();
    if (res.first && res.second >= 0 && res.second < res.first->elementPositions.size()
            && res.first->elements.at(res.second).type() == Lisp::Reader::Value::Atom) {
        const Lisp::Reader::Value& atom = res.first->elements.at(res.second);
        const Lisp::RowCol pos = res.first->elementPositions.at(res.second);
        const int last = qMax(document()->characterCount() - 1, 0);
        const int start = qMin(cur.block().position() + int(pos.col()) - 1, last);
        cur.setPosition(start);
        cur.setPosition(qMin(start + atom.atomLength(false), last), QTextCursor::KeepAnchor);
        QTextEdit::ExtraSelection link;
        link.cursor = cur;
        link.format.setFontUnderline(true);
        link.format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        d_links.append(link);
        if (wasEmpty)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    if (!wasEmpty && d_links.isEmpty())
        QApplication::restoreOverrideCursor();
    updateExtraSelections();
}

void Parenscope::Viewer::mousePressEvent(QMouseEvent* e)
{
    const QPoint at = e->localPos().toPoint();
    auto here = [this](const QTextCursor& cur) {
        Parenscope::Location loc;
        loc.line = cur.blockNumber();
        loc.col = quint16(cur.positionInBlock());
        loc.yoff = quint16(verticalScrollBar()->value());
        loc.file = getPath();
        return loc;
    };
    if (!d_links.isEmpty()) {
        if (d_nav)
            d_nav->pushLocation(here(cursorForPosition(at)));
        QApplication::restoreOverrideCursor();
        d_links.clear();
    }
    if (QApplication::keyboardModifiers() != Qt::ControlModifier) {
        QPlainTextEdit::mousePressEvent(e);
        return;
    }
    if (d_nav == nullptr)
        return;
    const QTextCursor cur = cursorForPosition(at);
    const QPair<Lisp::Reader::List*, int> res =
            d_nav->findListAt(getPath(), quint32(cur.blockNumber() + 1), quint32(cur.positionInBlock() + 1));
    d_curList = res.first && res.first->outer ? res.first : nullptr;
    if (res.first) {
        d_nav->pushLocation(here(cur));
        if (res.second >= 0 && res.second < res.first->elementPositions.size())
            d_nav->gotoPos(res.first->elementPositions.at(res.second));
    }
    updateExtraSelections();
}
