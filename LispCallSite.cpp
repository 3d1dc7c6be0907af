// The call around a place of a text, by a scan of the text.
#include "LispCallSite.h"

#include <QVarLengthArray>

namespace Lisp
{

namespace
{

// One open list of the scan.
struct Frame
{
    bool bracket = false;  // opened with "["
    int elements = 0;      // elements finished
    int headStart = -1;    // the head atom's offset, when the head is an atom
    int headEnd = -1;
    int lastAtomStart = -1; // the last element, when it is an atom
    int lastAtomEnd = -1;
};

bool isBlank(QChar c)
{
    return c.unicode() <= ' ';
}

} // namespace

int formStartBefore(const QString& text, int offset)
{
    int i = qMin(offset, text.size());
    while (i > 0) {
        const int nl = text.lastIndexOf(QLatin1Char('\n'), i - 1);
        const int start = nl < 0 ? 0 : nl + 1;
        if (start < text.size() && text.at(start) == QLatin1Char('(') && start <= offset)
            return start;
        if (nl < 0)
            break;
        i = nl;
    }
    return 0;
}

CallSite callSiteAt(const QString& text, int from, int offset, Syntax syntax)
{
    const bool cl = syntax == Syntax::CommonLisp;
    const QChar escape = cl ? QLatin1Char('\\') : QLatin1Char('%');
    const int end = qMin(offset, text.size());
    QVarLengthArray<Frame, 32> stack;
    // whether the place is inside or right after an atom: then it is that element's
    int atomStart = -1;
    const auto finishAtom = [&](int at) {
        if (atomStart < 0)
            return;
        if (!stack.isEmpty()) {
            Frame& f = stack.last();
            if (f.elements == 0) {
                f.headStart = atomStart;
                f.headEnd = at;
            }
            f.elements++;
            f.lastAtomStart = atomStart;
            f.lastAtomEnd = at;
        }
        atomStart = -1;
    };
    const auto finishOther = [&]() {
        if (!stack.isEmpty()) {
            stack.last().elements++;
            stack.last().lastAtomStart = -1;
        }
    };
    bool bars = false;
    for (int i = qMax(from, 0); i < end; i++) {
        const QChar c = text.at(i);
        if (c == escape) {
            if (atomStart < 0)
                atomStart = i;
            i++;
            continue;
        }
        if (bars) {
            if (c == QLatin1Char('|'))
                bars = false;
            continue;
        }
        if (cl && c == QLatin1Char('|')) {
            if (atomStart < 0)
                atomStart = i;
            bars = true;
            continue;
        }
        if (c == QLatin1Char('"')) {
            finishAtom(i);
            int k = i + 1;
            while (k < end && text.at(k) != QLatin1Char('"'))
                k += text.at(k) == escape ? 2 : 1;
            if (k >= end)
                return CallSite(); // inside a string
            finishOther();
            i = k;
            continue;
        }
        if (cl && c == QLatin1Char(';')) {
            finishAtom(i);
            const int nl = text.indexOf(QLatin1Char('\n'), i);
            if (nl < 0 || nl >= end)
                return CallSite(); // inside a comment
            i = nl;
            continue;
        }
        if (c == QLatin1Char('(') || (!cl && c == QLatin1Char('['))) {
            finishAtom(i);
            Frame f;
            f.bracket = c == QLatin1Char('[');
            stack.append(f);
            continue;
        }
        if (c == QLatin1Char(')') || (!cl && c == QLatin1Char(']'))) {
            finishAtom(i);
            if (c == QLatin1Char(']')) {
                while (!stack.isEmpty() && !stack.last().bracket)
                    stack.removeLast();
            }
            if (!stack.isEmpty())
                stack.removeLast();
            finishOther();
            continue;
        }
        if (isBlank(c)) {
            finishAtom(i);
            continue;
        }
        if (atomStart < 0)
            atomStart = i;
    }
    // the atom the place stands in or right after, or the list or string that closed
    // right before it, is the element it is at
    const QChar last = end > from && end > 0 ? text.at(end - 1) : QChar();
    const bool closedBefore = last == QLatin1Char(')') || last == QLatin1Char('"') || (!cl && last == QLatin1Char(']'));
    const bool inAtom = atomStart >= 0 || closedBefore;
    finishAtom(end);
    for (int k = stack.size() - 1; k >= 0; k--) {
        const Frame& f = stack.at(k);
        const bool innermost = k == stack.size() - 1;
        if (f.headStart < 0)
            continue; // "(" just typed, or a list headed by a list

        CallSite s;
        // a head the place stands in goes on after it
        int headEnd = f.headEnd;
        if (headEnd == end)
            while (headEnd < text.size() && !isBlank(text.at(headEnd)) && text.at(headEnd) != QLatin1Char('(')
                   && text.at(headEnd) != QLatin1Char(')') && text.at(headEnd) != QLatin1Char('"')
                   && (cl || (text.at(headEnd) != QLatin1Char('[') && text.at(headEnd) != QLatin1Char(']'))))
                headEnd++;
        for (int i = f.headStart; i < headEnd; i++) {
            const QChar c = text.at(i);
            if (c == escape && i + 1 < headEnd) {
                s.head.append(text.at(++i));
                continue;
            }
            if (cl && c == QLatin1Char('|'))
                continue;
            s.head.append(c);
        }
        s.headOffset = f.headStart;
        // inside the innermost list the place is at the element it touches, or before
        // the next one; an outer list is at its element that holds the inner lists
        const int before = innermost && inAtom ? f.elements - 1 : f.elements;
        s.argument = before - 1;
        // the keyword written before the argument
        const Frame& g = f;
        const int kwEnd = innermost && inAtom ? -1 : g.lastAtomEnd;
        if (g.lastAtomStart >= 0 && g.lastAtomStart != g.headStart && text.at(g.lastAtomStart) == QLatin1Char(':')
                && (kwEnd >= 0 || innermost))
            s.keyword = text.mid(g.lastAtomStart, g.lastAtomEnd - g.lastAtomStart); // before it, or being typed
        if (!innermost) {
            // the inner list is the element being written
            s.argument = f.elements - 1;
            s.keyword.clear();
        }
        return s;
    }
    return CallSite();
}

} // namespace Lisp
