// The window's faces: the tool tip of an atom (resting the mouse on it, or Ctrl+K Ctrl+I),
// the status bar's echo of the call the cursor is in, the names of files, and the order
// of the F12 chooser.
#include "LispParenscope.h"
#include "LispCallSite.h"
#include "LispHighlighter.h"
#include "GuiTools/UiFunction.h"

#include <QHelpEvent>
#include <QStatusBar>
#include <QTextBlock>
#include <QToolTip>

#include <algorithm>

namespace {

// The chooser's order of kinds: what is called or read before what is stored on it.
int kindRank(Lisp::DefKind k)
{
    // A kind not listed gets 6 and so sorts behind the listed ones. Only the order of the ranks
    // matters, not their values.
    switch (k) {
    case Lisp::DefKind::Function: return 0;
    case Lisp::DefKind::Macro: return 1;
    case Lisp::DefKind::Variable: return 2;
    case Lisp::DefKind::Record: return 3;
    case Lisp::DefKind::Property: return 4;
    case Lisp::DefKind::Field: return 5;
    default: return 6;
    }
}

// A form longer than this many lines is not searched back for its start.
const int s_maxFormLines = 2000;

} // namespace

// The short names depend on the whole set of files, since a repeated name needs its path, so they
// are worked out anew from d_files and d_root together, and the source texts held for faces are
// dropped with them.
void Parenscope::updateFileNames()
{
    d_fileNames.setFiles(d_files, d_root);
    d_faceSources.clear();
}

QString Parenscope::fileName(const QString& path) const
{
    return d_fileNames.name(path);
}

// Puts together the definition, the text and syntax of its file, and the definitions of that file;
// d must not be null.
Lisp::Face Parenscope::faceOf(const Lisp::Definition* d)
{
    return Lisp::makeFace(*d, d_faceSources.text(d->file), d_project.syntax(d->file),
                          d_project.relations().fileDefinitions(d->file));
}

// Takes the list by value and sorts that copy, so the caller's list keeps its order.
QVector<const Lisp::Definition*> Parenscope::chooserOrder(QVector<const Lisp::Definition*> defs) const
{
    const QString shown = d_view->getPath();
    // stable: within a kind and a side, the project's order
    std::stable_sort(defs.begin(), defs.end(), [&shown](const Lisp::Definition* a, const Lisp::Definition* b) {
        const int ka = kindRank(a->kind), kb = kindRank(b->kind);
        if (ka != kb)
            return ka < kb;
        // True only when a is in the shown file and b is not; two on the same side compare as
        // equal, which the sort needs for a valid order. With B shown, a function in A, a macro in
        // B and a function in B become the function in B, the function in A, the macro in B.
        return (a->file == shown) > (b->file == shown);
    });
    return defs;
}

// An empty result tells the callers to show no tip; a null atom gives it too, as does a call while
// the worker changes the indexes.
QString Parenscope::faceToolTip(const char* atom)
{
    if (atom == nullptr || !indexesReadable())
        return QString();
    const Lisp::Relations& rel = d_project.relations();
    const QVector<const Lisp::Definition*> defs = chooserOrder(rel.definitions(atom));
    QString html;
    // Each face shown is made from its file's text, so the tip stops at five; with 7 definitions
    // the last line says "and 2 more definitions".
    const int shown = qMin(defs.size(), 5);
    QString last;
    for (int i = 0; i < shown; i++) {
        const Lisp::Definition* d = defs.at(i);
        const Lisp::Face f = faceOf(d);
        // Neighbours with the same signature share one heading. Only the one just before is
        // compared, so signatures A, B, A give three headings.
        if (f.signature != last)
            html += QStringLiteral("<p style='white-space:pre'><b><code>%1</code></b></p>").arg(f.signature.toHtmlEscaped());
        last = f.signature;
        if (!f.comment.isEmpty())
            html += QStringLiteral("<p>%1</p>").arg(f.comment.toHtmlEscaped());
        if (!f.value.isEmpty())
            html += tr("<p>value <code>%1</code></p>").arg(f.value.toHtmlEscaped());
        if (!f.fields.isEmpty())
            html += tr("<p>fields <code>%1</code></p>").arg(f.fields.join(QLatin1Char(' ')).toHtmlEscaped());
        QString where = tr("%1 in %2 line %3").arg(QLatin1String(Lisp::defKindName(d->kind)), fileName(d->file))
                                .arg(d->pos.row());
        if (f.shape != Lisp::LambdaShape::None)
            where += QStringLiteral(" · ") + QLatin1String(Lisp::lambdaShapeName(f.shape));
        html += QStringLiteral("<p><i>%1</i></p>").arg(where.toHtmlEscaped());
    }
    if (defs.size() > shown)
        html += tr("<p>and %1 more definitions</p>").arg(defs.size() - shown);
    QStringList counts;
    for (int i = 0; i < Lisp::RelationCount; i++) {
        const int n = rel.count(atom, Lisp::Relation(i));
        if (n > 0)
            counts.append(QStringLiteral("%1 %2").arg(QLatin1String(Lisp::relationName(Lisp::Relation(i)))).arg(n));
    }
    // An atom with no definition but with counts still gets a tip, headed by its name as no
    // signature can name it.
    if (defs.isEmpty() && counts.isEmpty())
        return QString();
    if (defs.isEmpty())
        html += tr("<p><b>%1</b>: no definition in the project</p>").arg(decode(QByteArray(atom)).toHtmlEscaped());
    if (!counts.isEmpty())
        html += QStringLiteral("<p>%1</p>").arg(counts.join(QStringLiteral(" · ")));
    return html;
}

void Parenscope::handleShowFace()
{
    if (!Gui::UiFunction::proceed(!d_view->getPath().isEmpty()))
        return;
    const char* atom = atomAtCursor();
    const QString tip = faceToolTip(atom);
    if (tip.isEmpty()) {
        statusBar()->showMessage(atom ? tr("Nothing is known of %1").arg(decode(QByteArray(atom)))
                                      : tr("No atom at the cursor"),
                                 5000);
        return;
    }
    // The command can come from the keyboard, so the tip is placed below the text cursor and not
    // at the mouse; cursorRect is in viewport coordinates, hence the viewport's mapToGlobal.
    QToolTip::showText(d_view->viewport()->mapToGlobal(d_view->cursorRect().bottomLeft()), tip, d_view->viewport());
}

// Works on the viewer's text and not on the parsed forms to find the call, then takes the
// signature from the project's definitions.
void Parenscope::echoCall()
{
    if (d_view->getPath().isEmpty())
        return;
    // the text from the line where the top-level form begins up to the cursor
    const QTextCursor cur = d_view->textCursor();
    QTextBlock b = cur.block();
    QStringList lines { b.text().left(cur.positionInBlock()) };
    for (int n = 0; !b.text().startsWith(QLatin1Char('(')) && b.previous().isValid() && n < s_maxFormLines; n++) {
        b = b.previous();
        lines.prepend(b.text());
    }
    const QString text = lines.join(QLatin1Char('\n'));
    const Lisp::CallSite call = Lisp::callSiteAt(text, 0, text.size(), d_view->syntax());
    QString echo;
    if (call.isValid()) {
        const char* atom = Lisp::canonicalAtom(Lisp::atomNameFromDisplay(call.head));
        for (const Lisp::Definition* d : chooserOrder(d_project.relations().definitions(atom))) {
            if (d->kind != Lisp::DefKind::Function && d->kind != Lisp::DefKind::Macro)
                continue;
            const Lisp::Face f = faceOf(d);
            if (f.shape != Lisp::LambdaShape::None)
                echo = f.signature;
            // Only the first function or macro in the chooser's order counts: if it has no lambda
            // shape the echo stays empty, even when a later one has a shape.
            break;
        }
    }
    // With the same call as before nothing is posted again, so a message shown over the echo
    // meanwhile stays.
    if (echo == d_echo)
        return;
    // the echo gives way to no other message, and leaves when the cursor leaves the call
    if (!echo.isEmpty())
        statusBar()->showMessage(echo);
    else if (statusBar()->currentMessage() == d_echo)
        statusBar()->clearMessage();
    // Stored last, because the test above needs the old echo to tell whether the message on show
    // is the window's own.
    d_echo = echo;
}

bool Parenscope::Viewer::viewportEvent(QEvent* e)
{
    if (e->type() == QEvent::ToolTip && d_nav) {
        const QHelpEvent* h = static_cast<const QHelpEvent*>(e);
        const QTextCursor cur = cursorForPosition(h->pos());
        // Blocks and columns count from 0 and findListAt from 1, so the first character of the
        // text is asked for as (1, 1).
        const QPair<Lisp::Reader::List*, int> res =
                d_nav->findListAt(getPath(), quint32(cur.blockNumber() + 1), quint32(cur.positionInBlock() + 1));
        const char* atom = nullptr;
        if (res.first && res.second >= 0) {
            const Lisp::Reader::Value& v = res.first->elements.at(res.second);
            if (v.type() == Lisp::Reader::Value::Atom)
                atom = v.getAtom();
        }
        // past the end of a line the cursor stands at the line's last character
        if (atom && cursorRect(cur).right() + fontMetrics().averageCharWidth() < h->pos().x())
            atom = nullptr;
        const QString tip = d_nav->faceToolTip(atom);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(h->globalPos(), tip, viewport());
        // The event ends here even without a tip, so the base class does not handle it as well.
        return true;
    }
    return CodeEditor::viewportEvent(e);
}
