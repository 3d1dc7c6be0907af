#include "LispSpecialForms.h"

#include "LispAssert.h"
#include "LispLexer.h"
#include "LispReader.h"
#include "LispRelations.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace Lisp
{
namespace
{

// The probe forms, '$' standing for the atom asked about. Between them they give a
// different reading to every kind of template argument: atoms (set, bound, quoted, named,
// taken as keys or as the words of IF), quoted names (a function argument calls them),
// and lists (variable lists, clauses, definitions).
const char* const s_probes[] = {
    "($ PA PB PC PD)",
    "($ (QUOTE PA) (QUOTE PB) (QUOTE PC) (QUOTE PD))",
    "($ (PA PB) (PC PD) (PE PF) (PG PH))",
    "($ PA then PB else PC THEN PD ELSE PE)",
};
const int s_probeCount = int(sizeof(s_probes) / sizeof(s_probes[0]));
// Every head is laid out as if it had this many characters, so that the positions of the
// arguments are the same whatever the atom.
const int s_headWidth = 16;

struct ProbeState
{
    QMutex lock;
    QHash<const char*, bool> known;
    const char* ordinary = nullptr;
    // The reading of the probes under an ordinary head, per probe.
    QVector<QByteArray> reference;
};

ProbeState& state()
{
    static ProbeState* const s_state = new ProbeState;
    return *s_state;
}

// Builds one probe as a list at 'row', the head being 'head'.
Reader::Value buildProbe(const char* text, const char* head, quint32 row, Reader::List* outer)
{
    QVector<Reader::List*> stack;
    Reader::Value top;
    quint32 col = 1;
    for (const char* p = text; *p;) {
        const char c = *p;
        if (c == ' ') {
            col++;
            p++;
        } else if (c == '(') {
            Reader::List* l = new Reader::List(stack.isEmpty() ? outer : stack.last());
            const Reader::Value v(l);
            if (stack.isEmpty())
                top = v;
            else
                stack.last()->append(v, RowCol(row, col));
            stack.append(l);
            col++;
            p++;
        } else if (c == ')') {
            LISP_ASSERT(!stack.isEmpty());
            stack.last()->end = RowCol(row, col);
            stack.removeLast();
            col++;
            p++;
        } else {
            const char* start = p;
            while (*p && *p != ' ' && *p != '(' && *p != ')')
                p++;
            const QByteArray word(start, int(p - start));
            LISP_ASSERT(!stack.isEmpty());
            if (word == "$") {
                stack.last()->append(Reader::Value(head), RowCol(row, col));
                col += s_headWidth;
            } else {
                stack.last()->append(Reader::Value(Lexer::getSymbol(word).constData()), RowCol(row, col));
                col += quint32(word.size());
            }
        }
    }
    LISP_ASSERT(stack.isEmpty());
    return top;
}

// The relations of each probe under each head, one text per (head, probe), the head
// written as '$'.
QVector<QByteArray> readProbes(const QVector<const char*>& heads)
{
    QVector<QByteArray> res(heads.size() * s_probeCount);
    const QString file = QStringLiteral("<special form probe>");
    {
        // The probe lists come from memory of this call's own and go before it ends.
        const Reader::ThreadMemory memory;
        Relations rel;
        {
            Reader::List* topList = new Reader::List();
            const Reader::Value top(topList);
            quint32 row = 1;
            for (const char* head : heads)
                for (int p = 0; p < s_probeCount; p++, row++)
                    topList->append(buildProbe(s_probes[p], head, row, topList), RowCol(row, 1));
            rel.setFile(Relations::analyse(file, top));
        }
        for (const Occurrence& o : rel.fileOccurrences(file)) {
            const int i = int(o.pos.row()) - 1;
            if (i < 0 || i >= res.size())
                continue;
            QByteArray& out = res[i];
            // the head stands right after the opening bracket
            const bool isHead = o.atom == heads.at(i / s_probeCount) && o.pos.col() == 2;
            out += QByteArray::number(o.pos.col()) + ':' + (isHead ? QByteArray("$") : QByteArray(o.atom)) + '='
                    + relationName(o.rel) + (o.free ? "/free" : "") + (o.indirect ? "/indirect" : "") + ' ';
        }
        rel.clear();
    }
    return res;
}

} // namespace

namespace SpecialForms
{

void learn(const QVector<const char*>& atoms)
{
    ProbeState& s = state();
    const QMutexLocker guard(&s.lock);
    if (!s.ordinary) {
        s.ordinary = Lexer::getSymbol("PARENSCOPE.ORDINARY.CALL").constData();
        s.reference = readProbes({ s.ordinary });
    }
    QVector<const char*> unknown;
    for (const char* a : atoms)
        if (a && *a && !s.known.contains(a) && !unknown.contains(a))
            unknown.append(a);
    if (unknown.isEmpty())
        return;
    const QVector<QByteArray> read = readProbes(unknown);
    for (int i = 0; i < unknown.size(); i++) {
        bool special = false;
        for (int p = 0; p < s_probeCount && !special; p++)
            special = read.at(i * s_probeCount + p) != s.reference.at(p);
        s.known.insert(unknown.at(i), special);
    }
}

bool isSpecial(const char* atom)
{
    if (!atom || !*atom)
        return false;
    {
        ProbeState& s = state();
        const QMutexLocker guard(&s.lock);
        const auto i = s.known.constFind(atom);
        if (i != s.known.constEnd())
            return i.value();
    }
    learn({ atom });
    ProbeState& s = state();
    const QMutexLocker guard(&s.lock);
    return s.known.value(atom);
}

} // namespace SpecialForms
} // namespace Lisp
