/*
 * Walks a parsed Lisp source once and records what part each atom plays where it stands: called,
 * used, bound, set, quoted, defined or other, along with the definitions the source makes.
 * analyse() builds an Analyser on the thread's reused buffers; its run() hands the top-level
 * elements to evalArg(), which passes lists to form(). There the head picks a template, whose
 * handler or pattern letters decide how the remaining elements are read, and most handlers recurse
 * back into evalArg(). The variable scope, the enclosing definition, the nesting depth and the
 * top-level flag are shared by the methods and have to be restored on the way out. index()
 * receives the occurrences last, with word of whether they came in source order.
 */
#include "LispRelationsAnalysis.h"

#include "LispLexer.h"
#include "LispRelationsData.h"
#include "LispRelationsIndex.h"
#include "LispFace.h"
#include "LispRelationsNames.h"
#include "LispRelationsTables.h"

#include <QPair>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace Lisp
{
namespace Rel
{

namespace
{

typedef Reader::Value Value;
typedef Reader::List List;

// A quote or comma may be joined to its atom or stand as an element of its own before the thing it
// marks. Methods that return an index therefore give the last element they used, and the caller's
// loop steps on from there. With a lone ' at 3 and a list at 4, evalArg(l, 3) returns 4 and the
// loop goes on at 5.
class Analyser
{
public:
    // An empty table of definers is stored as null, so later code has one test for having none.
    // The buffers are shared by the thread and cleared here, so two Analysers must not be in use
    // on one thread at the same time.
    Analyser(FileData& out, const QHash<const char*, DefKind>* definers)
        : d(out), n(Names::get()), d_occs(s_buffer), d_scope(s_scope), d_defs(s_defs), d_groups(Grouping::get()),
          d_definers(definers && !definers->isEmpty() ? definers : nullptr)
    {
        d_groups.begin();
        d_occs.clear();
        d_scope.clear();
        d_defs.clear();
    }

    // The occurrences found, in the order of the walk, in a buffer that grows once per
    // thread; valid until the next Analyser on the thread.
    std::vector<Found>& run(const Value& top)
    {
        // Anything but a list at the top leaves the occurrences and definitions empty.
        if (top.type() == Value::List_) {
            List* l = top.getList();
            for (int i = 0; i < l->elements.size(); i++) {
                // form() takes this flag and clears it for what lies inside the form, which is how
                // a definer can tell whether it stands at the top level.
                d_top = true;
                i = evalArg(l, i);
            }
        }
        // The definitions are copied out to the result, and clear() keeps the buffer's storage for
        // the next run. The occurrences stay in their buffer for the caller.
        d.defs = QVector<Definition>(d_defs.begin(), d_defs.end());
        d_defs.clear();
        // Sorting brings equal heads together, which std::unique needs to drop the repeats: a head
        // used in fifty top-level forms is kept once.
        std::sort(d.topHeads.begin(), d.topHeads.end(), FileData::atomBefore);
        d.topHeads.erase(std::unique(d.topHeads.begin(), d.topHeads.end()), d.topHeads.end());
        // Pairs are compared by name and kind together, so a name would be kept once for each kind
        // it was applied with.
        std::sort(d.appliedDefiners.begin(), d.appliedDefiners.end());
        d.appliedDefiners.erase(std::unique(d.appliedDefiners.begin(), d.appliedDefiners.end()),
                                d.appliedDefiners.end());
        return d_occs;
    }

    // True when the occurrences were found in source order.
    bool inOrder() const { return d_inOrder; }

private:
    // Lists nested deeper than this are walked flat, their atoms recorded as other, so
    // that the walk's own recursion stays shallow whatever the input.
    enum { MaxDepth = 400 };

    FileData& d;
    const Names& n;
    static thread_local std::vector<Found> s_buffer;
    std::vector<Found>& d_occs;
    // the variables bound around the current place, and the definitions so far: buffers
    // that grow once per thread
    static thread_local std::vector<const char*> s_scope;
    static thread_local std::vector<Definition> s_defs;
    std::vector<const char*>& d_scope;
    std::vector<Definition>& d_defs;
    Grouping& d_groups; // the atoms of the occurrences found
    const QHash<const char*, DefKind>* d_definers; // the project's, null when none
    // Index in d_defs of the definition being walked, -1 outside any. It is an index because
    // d_defs may move its storage as it grows; record() packs it into each occurrence.
    int d_enclosing = -1;
    // The number of enter() calls that succeeded and have not yet met their leave().
    int d_depth = 0;
    // True when the next form() to start stands at the top level, or directly in a top-level form
    // that passes the flag on.
    bool d_top = false;
    // d_inOrder holds while every occurrence found stands at or after the one before;
    // d_lastKey is the last one's positionKey
    bool d_inOrder = true;
    quint32 d_lastKey = 0;

    // A list may hold fewer positions than elements; an element without one gets a default RowCol
    // instead of a read past the end.
    static RowCol posOf(const List* l, int i)
    {
        return i < l->elementPositions.size() ? l->elementPositions.at(i) : RowCol();
    }

    // The atom as written, with any joined mark or prefix; null for an element that isn't an atom.
    // The index must be within the list, as for listAt() and nameAt().
    static const char* rawAtom(const List* l, int i)
    {
        const Value& v = l->elements.at(i);
        return v.type() == Value::Atom ? v.getAtom() : nullptr;
    }

    static List* listAt(const List* l, int i)
    {
        const Value& v = l->elements.at(i);
        return v.type() == Value::List_ ? v.getList() : nullptr;
    }

    // Null has two meanings here: the element isn't an atom, or it is a mark with no name joined
    // to it. Callers that must tell these apart look at rawAtom().
    const char* nameAt(const List* l, int i) const
    {
        const char* a = rawAtom(l, i);
        return a ? classify(a).name : nullptr;
    }

    // Adds one occurrence under the canonical name, while the position and length come from the
    // source element. Since d_enclosing is read here, a caller that opens a definition must set it
    // before recording the name.
    void record(const List* l, int i, const char* name, Relation rel, quint8 flags = 0)
    {
        if (name == n.dot) {
            // the dot of a dotted pair names nothing
            rel = Relation::Other;
            flags = 0;
        }
        // the name's own length is left to be measured when asked for: measuring every name
        // would read each one's bytes again
        const char* raw = l->elements.at(i).getAtom();
        // A length of 0 stands for an atom written exactly as its name. For 'FOO the raw atom and
        // the name FOO are different pointers, so a length is worked out from the raw one.
        const int len = raw == name ? 0 : sourceLength(raw);
        const RowCol pos = posOf(l, i);
        const quint32 key = positionKey(pos);
        // Once false this stays false. Keys 10, 25, 25 count as ordered, since equal keys are
        // allowed; a following 12 clears the flag for the rest of the run.
        d_inOrder = d_inOrder && key >= d_lastKey;
        d_lastKey = key;
        // written field by field in place: a whole record made first and copied would be
        // read back before its parts were stored
        d_occs.emplace_back();
        Found& found = d_occs.back();
        found.bits = OccBits::pack(rel, flags, len, d_enclosing);
        found.pos = pos;
        found.group = d_groups.insert(name);
    }

    // Searches from the innermost variable outwards by comparing pointers, which works because
    // names are interned. The loop tests i before lowering it, so an empty scope ends at once
    // without wrapping the unsigned index.
    bool isBound(const char* a) const
    {
        for (size_t i = d_scope.size(); i-- > 0;)
            if (d_scope[i] == a)
                return true;
        return false;
    }

    // NIL, T and keywords stand for themselves, so they are recorded as other and don't count as
    // variables or functions. The name must not be null, as its first character is read.
    bool isConstant(const char* a) const { return a == n.nil || a == n.t || a[0] == ':'; }

    // -------- elements by the role of their place

    // Records an atom that is only a mark ("'", "#'", "`", ",") as other and gives the
    // index of the element it applies to, or -1.
    int markedNext(const List* l, int i)
    {
        record(l, i, rawAtom(l, i), Relation::Other);
        // A mark that ends its list has nothing to apply to; -1 tells the caller to stop at the
        // mark itself.
        return i + 1 < l->elements.size() ? i + 1 : -1;
    }

    // An evaluated element; returns the index of the last element used.
    int evalArg(List* l, int i)
    {
        // Numbers, strings and other elements that are neither lists nor atoms pass through
        // without an occurrence.
        const Value& v = l->elements.at(i);
        if (v.type() == Value::List_) {
            form(v.getList(), posOf(l, i));
            return i;
        }
        if (v.type() != Value::Atom)
            return i;
        return evalAtom(l, i, classify(v.getAtom()));
    }

    // An evaluated atom, element i of l, as classify() gave it.
    int evalAtom(List* l, int i, AtomInfo info)
    {
        // No name means the mark stands alone: the next element is read in the way the mark asks,
        // and its index is returned so that the caller doesn't read it a second time.
        if (!info.name) {
            const int j = markedNext(l, i);
            if (j < 0)
                return i;
            marked(l, j, info.mark);
            return j;
        }
        switch (info.mark) {
        // A backquoted symbol holds no comma to evaluate, so it is the same as a quoted one.
        case QuoteMark:
        case BackquoteMark:
            record(l, i, info.name, Relation::Quotes);
            break;
        case FunctionMark:
            // #'FOO names the function without calling it on the spot, hence a call with the
            // indirect flag.
            record(l, i, info.name, Relation::Calls, IndirectFlag);
            break;
        default:
            // Reached by plain atoms and by those with a joined comma; both are read as variables.
            useAtom(l, i, info.name);
            break;
        }
        return i;
    }

    // In (LAMBDA (X) (FOO X Y)) the X of the body is found in scope and gets no flag, while Y is
    // flagged free.
    void useAtom(const List* l, int i, const char* name)
    {
        if (isConstant(name))
            record(l, i, name, Relation::Other);
        else
            record(l, i, name, Relation::Uses, isBound(name) ? 0 : FreeFlag);
    }

    // The element after a mark: quoted, a function, a template, or evaluated.
    void marked(List* l, int j, Mark mark)
    {
        switch (mark) {
        case QuoteMark:
            quoteArg(l, j);
            break;
        case FunctionMark:
            functionArg(l, j);
            break;
        case BackquoteMark:
            backquoteArg(l, j);
            break;
        default:
            evalArg(l, j);
            break;
        }
    }

    // Inside data a lone mark uses up no further element: quoteAtom() records it as other, and the
    // caller's loop then reads the marked thing as the next datum. That is why the index returned
    // is i itself.
    int quoteArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::List_) {
            datum(v.getList());
        } else if (v.type() == Value::Atom) {
            quoteAtom(l, i, classify(v.getAtom()));
        }
        return i;
    }

    // A quoted atom, element i of l, as classify() gave it.
    int quoteAtom(const List* l, int i, AtomInfo info)
    {
        record(l, i, info.name ? info.name : rawAtom(l, i), info.name ? Relation::Quotes : Relation::Other);
        return i;
    }

    void datum(List* l)
    {
        if (!enter(l))
            return;
        const char* head = l->elements.isEmpty() ? nullptr : nameAt(l, 0);
        // A quoted list headed by a lambda word is taken as a function, not as data, so its
        // parameters bind and its body is walked as code.
        if (head && n.isLambda(head)) {
            lambdaExpr(l);
        } else {
            for (int i = 0; i < l->elements.size(); i++)
                quoteArg(l, i);
        }
        leave();
    }

    // A bare name in a function place is an indirect call, without needing a mark. Atoms with a
    // mark, constants and lists go to evalArg(), where #'FOO becomes a call, 'FOO a quote, and a
    // (LAMBDA ...) list a form.
    int functionArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::Atom) {
            const AtomInfo info = classify(v.getAtom());
            if (info.name && info.mark == NoMark && !isConstant(info.name)) {
                record(l, i, info.name, Relation::Calls, IndirectFlag);
                return i;
            }
        }
        return evalArg(l, i);
    }

    // 'FOO or (QUOTE FOO) where a function is expected calls FOO; the rest is evaluated.
    int quotedFunctionArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::Atom) {
            const AtomInfo info = classify(v.getAtom());
            if (info.mark == QuoteMark && info.name && !isConstant(info.name)) {
                record(l, i, info.name, Relation::Calls, IndirectFlag);
                return i;
            }
        } else if (List* q = listAt(l, i)) {
            const char* fn = q->elements.size() == 2 ? nameAt(q, 1) : nullptr;
            // rawAtom(q, 1) can't be null here, since fn was found at the same place. The mark
            // test leaves out (QUOTE 'FOO), which quotes a quoted symbol and so names no function.
            if (fn && nameAt(q, 0) == n.quote && classify(rawAtom(q, 1)).mark == NoMark && !isConstant(fn)) {
                // When enter() refuses, it has already recorded the atoms of the list flat, so the
                // element counts as handled either way.
                if (enter(q)) {
                    record(q, 0, n.quote, Relation::Calls);
                    record(q, 1, fn, Relation::Calls, IndirectFlag);
                    leave();
                }
                return i;
            }
        }
        return evalArg(l, i);
    }

    int backquoteArg(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::List_) {
            backquote(v.getList());
        } else if (v.type() == Value::Atom) {
            // In a template ,FOO written as one atom is evaluated as a variable; other atoms are
            // data, and nested lists stay templates.
            const AtomInfo info = classify(v.getAtom());
            if (info.mark == CommaMark && info.name)
                useAtom(l, i, info.name);
            else
                quoteArg(l, i);
        }
        return i;
    }

    void backquote(List* l)
    {
        if (!enter(l))
            return;
        const int size = l->elements.size();
        const char* head = size > 0 ? rawAtom(l, 0) : nullptr;
        // A list headed by one of these two names is a comma form written out as a list: its head
        // is a mark and what follows is evaluated.
        if (head && (head == n.commaBs || head == n.commaAtBs)) {
            record(l, 0, head, Relation::Other);
            for (int i = 1; i < size; i++)
                i = evalArg(l, i);
        } else {
            for (int i = 0; i < size; i++) {
                const char* a = rawAtom(l, i);
                // A lone comma and the element after it are read as one evaluated item, so `(A ,
                // (F X)) quotes A and walks (F X) as a form. A comma at the end of the list has no
                // such element and is left to backquoteArg().
                if (a && (a == n.comma || a == n.commaAt) && i + 1 < size) {
                    record(l, i, a, Relation::Other);
                    i = evalArg(l, i + 1);
                } else {
                    i = backquoteArg(l, i);
                }
            }
        }
        leave();
    }

    // A binding place: an atom binds. With 'push' false the variable comes into scope only
    // when the caller pushes the name given back (after an initial value it must not see).
    const char* bindAtom(const List* l, int i, bool push = true)
    {
        const char* a = nameAt(l, i);
        if (!a)
            return nullptr;
        // Constants and &-words bind nothing, so null is returned, which pushBound() accepts;
        // callers can pass the result on without a test.
        if (isConstant(a) || a[0] == '&') {
            record(l, i, a, Relation::Other);
            return nullptr;
        }
        record(l, i, a, Relation::Binds);
        if (push)
            d_scope.push_back(a);
        return a;
    }

    void pushBound(const char* a)
    {
        // Names are only ever added here; they leave the scope when the ScopeMark of a surrounding
        // form or function restores its size.
        if (a)
            d_scope.push_back(a);
    }

    // Variables enter the scope one at a time: in ((A 1) (B A)) the A that starts B is already
    // bound. They are left in scope on return, since the body that follows must see them.
    void bindList(List* l, int i)
    {
        const Value& v = l->elements.at(i);
        if (v.type() == Value::Atom) {
            bindAtom(l, i);
            return;
        }
        if (v.type() != Value::List_)
            return;
        List* vars = v.getList();
        if (!enter(vars))
            return;
        for (int k = 0; k < vars->elements.size(); k++) {
            List* pair = listAt(vars, k);
            if (!pair) {
                bindAtom(vars, k);
                continue;
            }
            bindPair(pair);
        }
        leave();
    }

    // (VAR INIT ...) or (VAR _ INIT): VAR binds, INIT is evaluated outside its scope.
    void bindPair(List* pair)
    {
        if (!enter(pair))
            return;
        const char* var = nullptr;
        List* pattern = pair->elements.isEmpty() ? nullptr : listAt(pair, 0);
        if (!pair->elements.isEmpty() && !pattern)
            var = bindAtom(pair, 0, false);
        for (int m = 1; m < pair->elements.size(); m++) {
            // Interlisp's arrow in (VAR _ INIT) is punctuation and is recorded as other, so it
            // doesn't show up as a free variable.
            const char* a = rawAtom(pair, m);
            if (a && n.isArrow(a))
                record(pair, m, a, Relation::Other);
            else
                m = evalArg(pair, m);
        }
        // A destructuring pattern is walked after the initial value so that the value can't see
        // the pattern's variables. For ((A B) INIT) the atoms of INIT are thus recorded before A
        // and B, which clears d_inOrder.
        if (pattern)
            lambdaList(pattern, false);
        pushBound(var);
        leave();
    }

    // A lambda list: Interlisp's list of atoms (or one atom), or Common Lisp's with &-words,
    // defaults, (KEY VAR) pairs and destructuring.
    // With 'specialized', a method's: each required variable may be (VAR CLASS), the class
    // data.
    void lambdaList(List* l, bool destructuring, bool specialized = false)
    {
        if (!enter(l))
            return;
        // Set by the first &-word. Lists before it may be nested patterns or (VAR CLASS),
        // depending on the flags; lists after it hold a variable with its default. With neither
        // flag, a list before it is read as a default too.
        bool afterWord = false;
        for (int i = 0; i < l->elements.size(); i++) {
            const char* a = nameAt(l, i);
            if (a) {
                if (a[0] == '&')
                    afterWord = true;
                bindAtom(l, i);
                continue;
            }
            List* sub = listAt(l, i);
            if (!sub)
                continue;
            if (!afterWord && destructuring) {
                lambdaList(sub, true);
                continue;
            }
            if (!afterWord && specialized) {
                if (enter(sub)) {
                    // VAR is pushed after the class has been read, as for the other bindings;
                    // everything after VAR is recorded as data.
                    const char* var = sub->elements.isEmpty() ? nullptr : bindAtom(sub, 0, false);
                    args(sub, 1, "q*");
                    pushBound(var);
                    leave();
                }
                continue;
            }
            // (VAR DEFAULT SUPPLIED-P) or ((KEYWORD VAR) DEFAULT)
            if (!enter(sub))
                continue;
            const char* var = nullptr;
            if (!sub->elements.isEmpty()) {
                // In ((KEYWORD VAR) DEFAULT) the first element is the name callers write, so it is
                // data, and the variable is what follows it.
                List* key = listAt(sub, 0);
                if (key) {
                    if (enter(key)) {
                        for (int k = 0; k < key->elements.size(); k++) {
                            if (k == 0)
                                quoteArg(key, k);
                            else
                                var = bindAtom(key, k, false);
                        }
                        leave();
                    }
                } else {
                    var = bindAtom(sub, 0, false);
                }
            }
            const char* supplied = nullptr;
            for (int m = 1; m < sub->elements.size(); m++) {
                if (m == 2)
                    supplied = bindAtom(sub, m, false);
                else
                    m = evalArg(sub, m);
            }
            // Both names come into scope after the default has been walked, so in (X (F X)) the X
            // inside the default isn't taken for the one being bound, while later parameters see
            // it.
            pushBound(var);
            pushBound(supplied);
            leave();
        }
        leave();
    }

    // The parameters may be a single atom instead of a list, and it then binds as one variable.
    // With 'destructuring', lists among the required parameters are patterns.
    void lambdaArg(List* l, int i, bool destructuring)
    {
        List* args = listAt(l, i);
        if (args)
            lambdaList(args, destructuring);
        else
            bindAtom(l, i);
    }

    // -------- forms

    bool enter(List* l)
    {
        // On false the list's atoms have already been recorded by flat(). The caller must then
        // return or go on without reading the list again, and without calling leave().
        if (d_depth >= MaxDepth) {
            flat(l);
            return false;
        }
        d_depth++;
        return true;
    }
    // Pairs with an enter() that returned true; an extra call would lower the count and let the
    // walk nest deeper than MaxDepth.
    void leave() { d_depth--; }
    // The elements of a list inside a form read by a template of their own.
    void argsInside(List* sub, const char* tmpl)
    {
        if (enter(sub)) {
            args(sub, 0, tmpl);
            leave();
        }
    }

    // Every atom below l as other, with a stack of its own.
    void flat(List* l)
    {
        QVector<QPair<List*, int>> stack;
        stack.append(qMakePair(l, 0));
        while (!stack.isEmpty()) {
            QPair<List*, int>& top = stack.last();
            if (top.second >= top.first->elements.size()) {
                stack.removeLast();
                continue;
            }
            // The index and the list are copied out before the append below, which may move the
            // stack's storage and leave 'top' dangling. Raising the index first makes the parent
            // resume after the sublist, which keeps the atoms in source order.
            const int i = top.second++;
            List* cur = top.first;
            if (List* sub = listAt(cur, i))
                stack.append(qMakePair(sub, 0));
            else if (const char* a = rawAtom(cur, i))
                record(cur, i, a, Relation::Other);
        }
    }

    // Saves the scope size, the enclosing definition and the top-level flag, and puts them back
    // when the block is left by any path. Variables pushed in between are cut off by the resize.
    // The depth isn't covered and still needs leave().
    struct ScopeMark
    {
        Analyser& a;
        size_t size;
        int enclosing;
        bool top;
        explicit ScopeMark(Analyser& an) : a(an), size(an.d_scope.size()), enclosing(an.d_enclosing), top(an.d_top) {}
        ~ScopeMark()
        {
            a.d_scope.resize(size);
            a.d_enclosing = enclosing;
            a.d_top = top;
        }
    };

    // Reads a list as code. 'start' comes from the parent list, which holds the position of this
    // one. Once entered, whatever the form binds or defines ends with it, through the ScopeMark.
    void form(List* l, RowCol start)
    {
        if (l->elements.isEmpty())
            return;
        if (!enter(l))
            return;
        ScopeMark mark(*this);
        // Read after the mark has saved the flag and before it is cleared, so the forms inside
        // this one don't count as top-level while those beside it still do.
        const bool top = d_top;
        d_top = false;
        const Value& head = l->elements.at(0);
        if (head.type() == Value::Atom) {
            const char* raw = head.getAtom();
            // one look-up for the heads as written; a prefixed head is looked up again
            const Template* t = n.special.head(raw);
            const AtomInfo info = classify(raw);
            if (!t && info.name != raw && info.name && info.mark == NoMark)
                t = n.special.named(info.name);
            // Handled before the head is recorded, because iterative() starts from element 0 and
            // records the head as one of its own words.
            if (t && t->handler == Iterative) {
                iterative(l);
            } else if (t) {
                special(l, start, *t, top, info.name);
            } else if (!info.name) {
                // ('(LAMBDA ...) args) and the like: the marked head, then the arguments
                const int j = evalArg(l, 0);
                // j is the last element the marked head used, so the arguments start after it: 2
                // when a lone mark and its list fill places 0 and 1.
                args(l, j + 1, "e*");
            } else if (top && info.mark == NoMark && l->elements.size() > 1) {
                // An unknown head at the top level may be a definer made by the project. A form
                // with nothing after its head can't name a definition and is read as a plain call.
                madeDefinition(l, start, info.name);
            } else {
                record(l, 0, info.name, Relation::Calls, info.mark == FunctionMark ? IndirectFlag : 0);
                args(l, 1, "e*");
            }
        } else {
            // A list in head position is evaluated like any other element; a head that is neither
            // list nor atom is passed over.
            if (head.type() == Value::List_)
                evalArg(l, 0);
            args(l, 1, "e*");
        }
        leave();
    }

    // The arguments from 'from' on, by the pattern's letters.
    void args(List* l, int from, const char* pattern)
    {
        const char* p = pattern;
        for (int i = from; i < l->elements.size(); i++) {
            const char role = *p ? *p : 'e';
            // A letter followed by * stays in force to the end of the list, and a pattern that
            // runs out reads the rest as 'e'. With "eq*" from element 1, element 1 is 'e' and
            // elements 2, 3 and on are 'q'. Testing *p first keeps p[1] from reading past the end
            // of the string. A lone mark and its target use one letter between them.
            if (*p && p[1] != '*')
                p++;
            i = arg(l, i, role);
        }
    }

    // Reads one element by its pattern letter and returns the last index used. Unknown letters are
    // treated as 'e', evaluated.
    int arg(List* l, int i, char role)
    {
        const Value& v = l->elements.at(i);
        const bool isAtom = v.type() == Value::Atom;
        AtomInfo info { nullptr, NoMark };
        if (isAtom) {
            info = classify(v.getAtom());
            // A lone mark is settled here together with its target, for every role but the two
            // that take atoms as plain words. A mark at the end of the list is recorded and
            // nothing more is read.
            if (!info.name && role != 't' && role != 'o') {
                const int j = markedNext(l, i);
                if (j < 0)
                    return i;
                if (role == 'S' && info.mark == QuoteMark && rawAtom(l, j)) {
                    setAtom(l, j);
                    return j;
                }
                if (role == 'F' && info.mark == QuoteMark && nameAt(l, j) && !isConstant(nameAt(l, j))) {
                    record(l, j, nameAt(l, j), Relation::Calls, IndirectFlag);
                    return j;
                }
                // In a data place the target stays data whatever the mark is; elsewhere the mark
                // decides how its target is read.
                if (role == 'q')
                    quoteArg(l, j);
                else
                    marked(l, j, info.mark);
                return j;
            }
        }
        switch (role) {
        case 'q':
            return isAtom ? quoteAtom(l, i, info) : quoteArg(l, i);
        case 'b':
            bindList(l, i);
            return i;
        // One variable, either alone or as a list with its initial value.
        case 'p':
            if (List* pair = listAt(l, i))
                bindPair(pair);
            else
                bindAtom(l, i);
            return i;
        case 'l':
            lambdaArg(l, i, true);
            return i;
        // The place names the variable to set, without quoting; a list there is evaluated.
        case 's':
            if (v.type() == Value::Atom)
                setAtom(l, i);
            else
                evalArg(l, i);
            return i;
        // The place is evaluated and its value names the variable, so 'X and (QUOTE X) both set X.
        // Any other expression is evaluated, since the variable can't be known from the text.
        case 'S':
            if (List* q = listAt(l, i)) {
                if (q->elements.size() == 2 && nameAt(q, 0) == n.quote
                        && rawAtom(q, 1)) {
                    if (enter(q)) {
                        record(q, 0, nameAt(q, 0), Relation::Calls);
                        setAtom(q, 1);
                        leave();
                    }
                    return i;
                }
            }
            // info.name isn't null here: for this role a lone mark has already returned above.
            if (isAtom && info.mark == QuoteMark) {
                record(l, i, info.name, Relation::Sets, isBound(info.name) ? 0 : FreeFlag);
                return i;
            }
            return evalArg(l, i);
        case 'f':
            return functionArg(l, i);
        // A list is taken as a lambda list and an atom as the name of a function, so one letter
        // serves definitions written either way.
        case 'L':
            if (listAt(l, i)) {
                lambdaArg(l, i, false);
                return i;
            }
            return functionArg(l, i);
        // An option list such as (NAME VALUE ...): its first element is data and the rest is
        // evaluated.
        case 'O':
            if (List* option = listAt(l, i)) {
                argsInside(option, "qe*");
                return i;
            }
            return quoteArg(l, i);
        case 'F':
            return quotedFunctionArg(l, i);
        // Each element of a clause is evaluated, test and results alike. The clause itself must
        // not go to form(), which would take its first element for a function being called.
        case 'c':
            if (List* clause = listAt(l, i)) {
                argsInside(clause, "e*");
                return i;
            }
            return evalArg(l, i);
        case 'k':
            caseClause(l, i);
            return i;
        // An atom here is a label or a plain word, not a variable, so it is recorded as other; a
        // list is still evaluated.
        case 't':
        case 'o':
            if (isAtom) {
                record(l, i, info.name ? info.name : v.getAtom(), Relation::Other);
                return i;
            }
            return evalArg(l, i);
        default:
            return isAtom ? evalAtom(l, i, info) : evalArg(l, i);
        }
    }

    // Element i must be an atom, which the callers check first. Assigning a name that isn't in
    // scope gets the free flag, as a use does.
    void setAtom(const List* l, int i)
    {
        const AtomInfo info = classify(rawAtom(l, i));
        const char* a = info.name ? info.name : rawAtom(l, i);
        if (isConstant(a))
            record(l, i, a, Relation::Other);
        else
            record(l, i, a, Relation::Sets, isBound(a) ? 0 : FreeFlag);
    }

    // (KEY body...) or ((KEY1 KEY2) body...): the keys quoted, the body evaluated.
    void caseClause(List* l, int i)
    {
        List* clause = listAt(l, i);
        if (!clause) {
            evalArg(l, i);
            return;
        }
        if (!enter(clause))
            return;
        if (!clause->elements.isEmpty()) {
            // T and OTHERWISE mark the default clause only when they stand alone as the key;
            // inside a list of keys they are quoted like the others.
            const char* key = nameAt(clause, 0);
            if (key && (key == n.t || key == n.otherwise))
                record(clause, 0, key, Relation::Other);
            else
                quoteArg(clause, 0);
        }
        args(clause, 1, "e*");
        leave();
    }

    // -------- special forms

    // headName: the head's canonical name
    void special(List* l, RowCol start, const Template& t, bool top, const char* headName)
    {
        const int size = l->elements.size();
        // lambdaExpr() records its own head, as other, so recording it here would count it twice.
        if (t.handler != LambdaExpr)
            record(l, 0, headName, Relation::Calls);
        switch (t.handler) {
        case Pattern:
            args(l, 1, t.pattern);
            break;
        case LambdaExpr:
            lambdaExpr(l);
            break;
        case Definer:
            if (size > 1 && nameAt(l, 1)) {
                define(l, 1, t.kind, start);
                args(l, 2, t.pattern);
            } else {
                args(l, 1, "e*");
            }
            break;
        case VarDefiner:
            // At the top level the form defines its variable. Inside another form the same head is
            // read as an assignment to the first element.
            if (size > 1 && nameAt(l, 1) && top) {
                define(l, 1, t.kind, start);
                args(l, 2, t.pattern);
            } else {
                if (size > 1)
                    arg(l, 1, 's');
                args(l, 2, t.pattern);
            }
            break;
        case DefineQ:
            for (int i = 1; i < size; i++) {
                List* entry = listAt(l, i);
                if (entry && entry->elements.isEmpty())
                    continue; // an empty entry, [] or ( ), defines nothing
                if (entry)
                    defineqEntry(entry, posOf(l, i));
                else
                    quoteArg(l, i);
            }
            break;
        case Pairs:
            for (int i = 1; i < size; i++)
                i = arg(l, i, ((i - 1) % 2) == 0 ? 's' : 'e');
            break;
        case Select:
            if (size > 1)
                evalArg(l, 1);
            // The last element is the default and is evaluated, not read as a clause. In (HEAD X
            // (A 1) (B 2) 3) elements 2 and 3 are clauses and element 4 is the default.
            for (int i = 2; i < size; i++)
                i = i == size - 1 ? evalArg(l, i) : arg(l, i, 'k');
            break;
        case SelectEval:
            if (size > 1)
                evalArg(l, 1);
            // As for Select, except that the clauses' keys are evaluated too.
            for (int i = 2; i < size; i++)
                i = arg(l, i, i == size - 1 ? 'e' : 'c');
            break;
        case Iterative: // taken by form() before the head is recorded
            iterative(l);
            break;
        case IfThen:
            for (int i = 1; i < size; i++) {
                const char* a = nameAt(l, i);
                if (a && n.special.is(a, IfWord))
                    record(l, i, a, Relation::Other);
                else
                    i = evalArg(l, i);
            }
            break;
        case RecordDecl:
            recordDecl(l, start, t);
            break;
        case RecordAccess:
            recordAccess(l);
            break;
        case PutProps:
            putProps(l, start, top);
            break;
        case TopForms:
            for (int i = 1; i < size; i++) {
                if (rawAtom(l, i) && classify(rawAtom(l, i)).name) {
                    quoteArg(l, i);
                    continue;
                }
                // form() cleared the flag when it entered this list. Handing 'top' on lets a
                // definition wrapped in a top-level form count as top-level itself.
                d_top = top;
                i = evalArg(l, i);
            }
            break;
        case BackquoteForm:
            for (int i = 1; i < size; i++)
                i = backquoteArg(l, i);
            break;
        case Do:
            doForm(l);
            break;
        case LocalFunctions:
            localFunctions(l);
            break;
        case Defstruct:
            defstruct(l, start);
            break;
        case ListDefiner:
            if (defineNamed(l, 1, t.kind, start) >= 0)
                args(l, 2, t.pattern);
            else
                args(l, 1, "e*");
            break;
        case DefDefiner:
            defDefiner(l, start, t);
            break;
        case Method:
            method(l, start);
            break;
        case Defclass:
            defclass(l, start);
            break;
        }
    }

    // A top-level form whose head no table knows: a call, or a definition when the project
    // makes the head a definer. Either way the head is kept, so that the project can tell
    // whether its definers change the file's analysis.
    void madeDefinition(List* l, RowCol start, const char* head)
    {
        // a definer made in another package is written with its prefix (IL-CONVERT::IL-DEFCONV)
        const char* key = withoutPackage(head);
        // Kept whether or not the project has definers, so that a definer that turns up later can
        // be matched against this file.
        d.topHeads.append(key);
        record(l, 0, head, Relation::Calls);
        // The table is keyed by pointer, so the key has to be the interned name. Without a table
        // the iterator is a blank one, which the test below doesn't compare.
        const auto k = d_definers ? d_definers->constFind(key) : QHash<const char*, DefKind>::const_iterator();
        if (d_definers && k != d_definers->constEnd()) {
            // Noted before a name is looked for, so the pair is kept even if no definition can be
            // made and the form ends up as a call.
            d.appliedDefiners.append(qMakePair(key, k.value()));
            if (defineNamed(l, 1, k.value(), start) >= 0) {
                args(l, 2, "e*");
                return;
            }
        }
        args(l, 1, "e*");
    }

    // The name after a package prefix (PKG:NAME, PKG::NAME), interned; else the name.
    static const char* withoutPackage(const char* name)
    {
        // Cuts after the last colon. A colon at the very start marks a keyword and one at the very
        // end leaves no name, so both give back the name unchanged.
        const char* colon = std::strrchr(name, ':');
        if (!colon || colon == name || !colon[1])
            return name;
        return Lexer::getSymbol(QByteArray(colon + 1)).constData();
    }

    // (DEFDEFINER NAME TYPE args . body), NAME an atom or (NAME options...).
    void defDefiner(List* l, RowCol start, const Template& t)
    {
        const int index = defineNamed(l, 1, t.kind, start);
        if (index < 0) {
            args(l, 1, "e*");
            return;
        }
        const char* type = l->elements.size() > 2 ? nameAt(l, 2) : nullptr;
        // The name is taken from the definition just made and not from element 1, which may be a
        // list or a string. The type is null when it is left out or isn't a name.
        d.madeDefiners.append(qMakePair(d_defs[size_t(index)].name, definedByType(type)));
        args(l, 2, t.pattern);
    }

    // (DEFMETHOD NAME qualifiers... ((VAR CLASS) ... &rest ...) . body)
    void method(List* l, RowCol start)
    {
        const int size = l->elements.size();
        int i = 2;
        if (size > 1 && nameAt(l, 1)) {
            define(l, 1, DefKind::Function, start);
        } else if (List* name = size > 1 ? listAt(l, 1) : nullptr) {
            // (SETF NAME): the setf method of NAME
            if (name->elements.size() == 2 && nameAt(name, 0) && nameAt(name, 1) && enter(name)) {
                quoteArg(name, 0);
                define(name, 1, DefKind::SetfMethod, start);
                // define() took the end of the (SETF NAME) list; the definition reaches to the end
                // of the whole form.
                d_defs.back().formEnd = l->end;
                leave();
            } else {
                args(l, 1, "e*");
                return;
            }
        } else {
            args(l, 1, "e*");
            return;
        }
        // Qualifiers are the elements before the first list, and that list is the lambda list. If
        // there is none, i reaches the end and nothing is left to read as a body.
        for (; i < size && !listAt(l, i); i++)
            quoteArg(l, i); // qualifiers, :BEFORE :AFTER ...
        if (i < size) {
            lambdaList(listAt(l, i), false, true);
            i++;
        }
        args(l, i, "e*");
    }

    // (DEFCLASS NAME (SUPERS) (SLOT-OR-(SLOT OPTIONS)...) options...)
    void defclass(List* l, RowCol start)
    {
        const int size = l->elements.size();
        if (size < 2 || !nameAt(l, 1)) {
            args(l, 1, "e*");
            return;
        }
        // The index is handed to field() so that each slot knows its record.
        const int index = define(l, 1, DefKind::Record, start);
        if (size > 2)
            quoteArg(l, 2);
        if (size > 3) {
            List* slotList = listAt(l, 3);
            if (slotList && enter(slotList)) {
                for (int k = 0; k < slotList->elements.size(); k++) {
                    List* slot = listAt(slotList, k);
                    if (!slot) {
                        field(slotList, k, index);
                        continue;
                    }
                    if (!enter(slot))
                        continue;
                    field(slot, 0, index);
                    args(slot, 1, "q*");
                    leave();
                }
                leave();
            } else {
                quoteArg(l, 3);
            }
        }
        args(l, 4, "O*");
    }

    // The variables last to the end of the body and are dropped by the mark. The first element
    // must be a named atom, which the callers have made sure of; it is recorded as other, since a
    // lambda word isn't a call.
    void lambdaExpr(List* l)
    {
        ScopeMark mark(*this);
        record(l, 0, nameAt(l, 0), Relation::Other);
        if (l->elements.size() > 1)
            lambdaArg(l, 1, false);
        args(l, 2, "e*");
    }

    // Adds the definition named by element i of l and makes it the enclosing one.
    int define(const List* l, int i, DefKind kind, RowCol start, const Definition* outer = nullptr)
    {
        // Element i must be an atom with a name. Repeated definitions of one name aren't merged:
        // each gets its own entry and index.
        const int index = int(d_defs.size());
        Definition def;
        def.name = nameAt(l, i);
        def.kind = kind;
        def.file = d.file;
        def.pos = posOf(l, i);
        // The length is held in 16 bits, so it is capped before the cast: 70000 becomes 65535
        // instead of wrapping to 4464.
        def.len = quint16(qMin(l->elements.at(i).atomLength(true), 0xffff));
        def.formStart = start;
        def.formEnd = l->end;
        def.outer = outer;
        Faces::noteDefinition(def, l, i);
        d_defs.push_back(def);
        // Set before record(), so the name's own occurrence counts as inside the definition. A
        // field leaves the enclosing definition alone, so what follows it still belongs to the
        // record.
        if (kind != DefKind::Field)
            d_enclosing = index;
        record(l, i, def.name, Relation::Defines);
        return index;
    }

    // Adds a definition named by the string at element i of l (a command's "cd"): the name
    // is the string's text between the quotes, its place the string's with the quotes.
    int defineString(const List* l, int i, DefKind kind, RowCol start)
    {
        const QByteArray& token = l->elements.at(i).getString()->str;
        // The size test keeps a single quote character from passing as both the opening and the
        // closing one. The token "cd" has 4 characters with its quotes, and mid(1, 2) gives cd.
        const bool quoted = token.size() >= 2 && token.startsWith('"') && token.endsWith('"');
        const QByteArray text = quoted ? token.mid(1, token.size() - 2) : token;
        const int index = int(d_defs.size());
        Definition def;
        // An empty string has no text between its quotes, so the token itself, quotes and all,
        // serves as the name.
        def.name = Lexer::getSymbol(text.isEmpty() ? token : text).constData();
        def.kind = kind;
        def.file = d.file;
        def.pos = posOf(l, i);
        def.len = quint16(qMin(token.size(), 0xffff));
        def.formStart = start;
        def.formEnd = l->end;
        d_defs.push_back(def);
        d_enclosing = index;
        record(l, i, def.name, Relation::Defines);
        d_occs.back().bits = OccBits::pack(Relation::Defines, 0, def.len, d_enclosing); // the string's length
        return index;
    }

    // The definition named by element i of l: an atom, or when the row allows, a list whose
    // first element is the name (an atom or a string) or a string; the rest of such a list is
    // data. Gives the definition's index, or -1 when nothing there names one.
    int defineNamed(List* l, int i, DefKind kind, RowCol start)
    {
        // With -1 the callers fall back to reading the form from element 1 as ordinary arguments.
        if (i >= l->elements.size())
            return -1;
        if (nameAt(l, i))
            return define(l, i, kind, start);
        if (l->elements.at(i).type() == Value::String_ && !l->elements.at(i).getString()->str.isEmpty())
            return defineString(l, i, kind, start);
        List* named = listAt(l, i);
        if (!named || named->elements.isEmpty())
            return -1;
        const Value& first = named->elements.at(0);
        const bool isString = first.type() == Value::String_ && !first.getString()->str.isEmpty();
        if (!nameAt(named, 0) && !isString)
            return -1;
        if (!enter(named))
            return -1;
        const int index = isString ? defineString(named, 0, kind, start) : define(named, 0, kind, start);
        // The definition was given the end of the inner list; it is moved to the end of the whole
        // form, so that the body lies within it.
        d_defs[size_t(index)].formEnd = l->end;
        args(named, 1, "q*");
        leave();
        return index;
    }

    void defineqEntry(List* entry, RowCol start)
    {
        if (!enter(entry))
            return;
        // Restores the enclosing definition after the entry, so that one function isn't taken to
        // lie inside the function before it.
        ScopeMark mark(*this);
        if (nameAt(entry, 0)) {
            define(entry, 0, DefKind::Function, start);
            List* def = entry->elements.size() > 1 ? listAt(entry, 1) : nullptr;
            const char* h = def && !def->elements.isEmpty() ? nameAt(def, 0) : nullptr;
            // A list headed by a lambda word is walked as a form, which binds its own parameters.
            // Otherwise the second element is itself the parameter list.
            if (h && n.isLambda(h)) {
                args(entry, 1, "e*");
            } else if (entry->elements.size() > 1) {
                // (NAME ARGS . BODY), LAMBDA left out
                lambdaArg(entry, 1, false);
                args(entry, 2, "e*");
            }
        } else {
            args(entry, 0, "e*");
        }
        leave();
    }

    void recordDecl(List* l, RowCol start, const Template& t)
    {
        const int size = l->elements.size();
        int i = 1;
        // Stays -1 for a declaration without a name. field() then records the field names as data,
        // since there is no record to attach them to.
        int index = -1;
        if (size > 1 && nameAt(l, 1)) {
            index = define(l, 1, t.kind, start);
            i = 2;
        }
        if (i < size) {
            fields(l, i, t.fields, index);
            i++;
        }
        recordRest(l, i, index);
    }

    // A record's defaults and subdeclarations from element i on: FIELD _ FORM evaluates
    // FORM; a record declaration within (another layout of the same datum) and (SYNONYM
    // FIELD (NAMES...)) give the record more fields; the rest is data.
    void recordRest(List* l, int i, int index)
    {
        const int size = l->elements.size();
        for (; i < size; i++) {
            const char* a = rawAtom(l, i);
            const char* next = i + 1 < size ? rawAtom(l, i + 1) : nullptr;
            // FIELD _ FORM takes two rounds: at FIELD the arrow is seen ahead and FIELD is
            // recorded as other, then at the arrow FORM is evaluated and i moves onto its last
            // element.
            if (a && n.isArrow(a) && i + 1 < size) {
                record(l, i, a, Relation::Other);
                i = evalArg(l, i + 1);
            } else if (a && next && n.isArrow(next)) {
                record(l, i, classify(a).name ? classify(a).name : a, Relation::Other);
            } else if (List* sub = index >= 0 ? listAt(l, i) : nullptr) {
                // False means nothing of the list has been recorded yet, so it is read here as
                // data.
                if (!subdeclaration(sub, index))
                    quoteArg(l, i);
            } else {
                i = quoteArg(l, i);
            }
        }
    }

    // A subdeclaration of the record 'index' that names fields; false for any other list.
    bool subdeclaration(List* sub, int index)
    {
        const char* head = sub->elements.isEmpty() ? nullptr : nameAt(sub, 0);
        const Template* t = head ? n.special.named(head) : nullptr;
        const bool declaration = t && t->handler == RecordDecl;
        if (!declaration && head != n.synonym)
            return false;
        // True although nothing was read here: enter() has recorded the list flat, and false would
        // make the caller record it again.
        if (!enter(sub))
            return true;
        record(sub, 0, head, Relation::Quotes);
        if (declaration) {
            int i = 1;
            // The inner declaration's own name is data: its fields go to the outer record 'index',
            // not to a new one.
            if (sub->elements.size() > 1 && nameAt(sub, 1))
                i = quoteArg(sub, 1) + 1;
            if (i < sub->elements.size())
                fields(sub, i, t->fields, index);
            recordRest(sub, i + 1, index);
        } else {
            // (SYNONYM FIELD (NEW ...)): the new names are fields
            if (sub->elements.size() > 1)
                quoteArg(sub, 1);
            for (int k = 2; k < sub->elements.size(); k++) {
                if (List* names = listAt(sub, k)) {
                    if (enter(names)) {
                        for (int m = 0; m < names->elements.size(); m++)
                            field(names, m, index);
                        leave();
                    }
                } else {
                    field(sub, k, index);
                }
            }
        }
        leave();
        return true;
    }

    // 'record' is the index of the owning record and hides the method of that name, hence
    // this->record below.
    void field(const List* l, int i, int record)
    {
        const char* a = nameAt(l, i);
        if (!a)
            return;
        // NIL stands for an unused place in a layout, so it defines no field. The dot is turned
        // into other by record().
        if (a == n.nil || a == n.dot || record < 0) {
            this->record(l, i, a, a == n.nil ? Relation::Other : Relation::Quotes);
            return;
        }
        define(l, i, DefKind::Field, posOf(l, i), nullptr);
        d_defs.back().formEnd = posOf(l, i);
        // For now the pointer holds a number, the record's index plus one, since d_defs may still
        // move. The one added keeps record 0 distinct from null: record 0 is stored as 1. It must
        // not be followed until it has been resolved.
        d_defs.back().outer = reinterpret_cast<const Definition*>(quintptr(record + 1)); // resolved later
    }

    void fields(List* l, int i, FieldStyle style, int record)
    {
        List* fieldList = listAt(l, i);
        if (!fieldList) {
            field(l, i, record);
            return;
        }
        if (!enter(fieldList))
            return;
        // A structure's layout may nest to any shape, and the atoms at each level are fields: ((A
        // B) . C) gives A, B and C.
        if (style == Structure) {
            for (int k = 0; k < fieldList->elements.size(); k++) {
                if (listAt(fieldList, k))
                    fields(fieldList, k, Structure, record);
                else
                    field(fieldList, k, record);
            }
        } else if (style == Accessors && fieldList->elements.size() > 0 && !listAt(fieldList, 0)) {
            // one accessor entry
            field(fieldList, 0, record);
            args(fieldList, 1, "e*");
        } else {
            for (int k = 0; k < fieldList->elements.size(); k++) {
                List* f = listAt(fieldList, k);
                if (!f) {
                    field(fieldList, k, record);
                    continue;
                }
                if (!enter(f))
                    continue;
                if (!f->elements.isEmpty())
                    field(f, 0, record);
                // After the name, an accessor field holds code to walk, while other styles hold
                // data such as types.
                args(f, 1, style == Accessors ? "e*" : "q*");
                leave();
            }
        }
        leave();
    }

    void recordAccess(List* l)
    {
        const int size = l->elements.size();
        if (size > 1 && listAt(l, 1)) {
            List* role = listAt(l, 1);
            if (enter(role)) {
                for (int k = 0; k < role->elements.size(); k++)
                    arg(role, k, 'o');
                leave();
            }
        } else if (size > 1) {
            arg(l, 1, 'o');
        }
        for (int i = 2; i < size; i++) {
            const char* a = nameAt(l, i);
            const char* next = i + 1 < size ? rawAtom(l, i + 1) : nullptr;
            // A name followed by an arrow is the field being given a value, not a variable. In X _
            // (F Y) both X and the arrow are other, and (F Y) is evaluated on the next round.
            if (a && (n.special.is(a, RecordWord) || n.isArrow(a) || (next && n.isArrow(next))))
                record(l, i, a, Relation::Other);
            else
                i = evalArg(l, i);
        }
    }

    void putProps(List* l, RowCol start, bool top)
    {
        const int size = l->elements.size();
        if (size < 2)
            return;
        // Below the top level, or without a plain name, the form defines nothing here and its
        // arguments are recorded as data.
        if (!top || !nameAt(l, 1)) {
            args(l, 1, "q*");
            return;
        }
        const int prop = define(l, 1, DefKind::Property, start);
        for (int i = 2; i < size; i += 2) {
            const char* property = nameAt(l, i);
            const bool isMacro = property && n.special.is(property, MacroProperty);
            quoteArg(l, i);
            // A property name without a value ends the list; the name itself has been recorded.
            if (i + 1 >= size)
                break;
            if (!isMacro) {
                quoteArg(l, i + 1);
                continue;
            }
            // Made anew for each macro property, so the variables of one macro and its place as
            // enclosing definition end before the next property is read.
            ScopeMark mark(*this);
            // A copy, not a reference, as the push_back below may move d_defs. It keeps the
            // property's name and position and differs in kind, and no second occurrence is
            // recorded, because the name stands in the source once.
            Definition def = d_defs[size_t(prop)];
            def.kind = DefKind::Macro;
            Faces::noteMacro(def, l, i + 1);
            d_defs.push_back(def);
            d_enclosing = int(d_defs.size()) - 1;
            macroValue(l, i + 1);
        }
    }

    // A MACRO property: (LAMBDA ...), (= . OTHER), (ARGS . BODY) with ARGS an atom or list.
    void macroValue(List* l, int i)
    {
        List* m = listAt(l, i);
        if (!m) {
            quoteArg(l, i);
            return;
        }
        if (!enter(m))
            return;
        const char* h = m->elements.isEmpty() ? nullptr : nameAt(m, 0);
        if (h && n.isLambda(h)) {
            lambdaExpr(m);
        } else if (h == n.equal) {
            record(m, 0, h, Relation::Other);
            // The macro stands for another function, so what follows is read in a function place
            // and becomes an indirect call.
            args(m, 1, "f*");
        } else if (!m->elements.isEmpty()) {
            // ARGS binds over the body. The variables are dropped by the ScopeMark that putProps()
            // holds around this call.
            lambdaArg(m, 0, false);
            args(m, 1, "e*");
        }
        leave();
    }

    void iterative(List* l)
    {
        // the variables are bound over the whole statement
        const int size = l->elements.size();
        bool binding = false;
        // The first pass records nothing and only brings the variables into scope, so that a use
        // standing before the word that binds it is still found bound.
        for (int i = 0; i < size; i++) {
            const char* a = nameAt(l, i);
            if (a && n.special.is(a, IsWord)) {
                // A binder word opens a run of variables and another word closes it, except OLD,
                // which leaves an open run open.
                binding = n.special.is(a, IsBinder) || (binding && a == n.old);
                continue;
            }
            if (!binding)
                continue;
            if (a && !n.isArrow(a))
                d_scope.push_back(a);
            else if (List* pair = listAt(l, i))
                if (!pair->elements.isEmpty() && nameAt(pair, 0))
                    d_scope.push_back(nameAt(pair, 0));
        }
        binding = false;
        bool afterArrow = false;
        // The second pass records the elements in order, with the whole set of variables already
        // in scope.
        for (int i = 0; i < size; i++) {
            const char* raw = rawAtom(l, i);
            const char* a = raw ? classify(raw).name : nullptr;
            if (a && n.special.is(a, IsWord)) {
                record(l, i, a, Relation::Other);
                binding = n.special.is(a, IsBinder) || (binding && a == n.old);
                afterArrow = false;
                // What follows the declaration word is data, so it is skipped over together with
                // the word.
                if (a == n.declare && i + 1 < size)
                    i = quoteArg(l, i + 1);
                continue;
            }
            // After a binder, X _ (F) Y goes: X binds, the arrow sets afterArrow, (F) is evaluated
            // and clears it, and Y binds again.
            if (binding && !afterArrow) {
                if (a && n.isArrow(a)) {
                    record(l, i, a, Relation::Other);
                    afterArrow = true;
                } else if (a && classify(raw).mark == NoMark) {
                    record(l, i, a, isConstant(a) ? Relation::Other : Relation::Binds);
                } else if (List* pair = listAt(l, i)) {
                    bindPairKeep(pair);
                } else {
                    i = evalArg(l, i);
                }
                continue;
            }
            afterArrow = false;
            i = evalArg(l, i);
        }
    }

    // An iterative statement's (VAR _ INIT): the variable is already in scope.
    void bindPairKeep(List* pair)
    {
        if (!enter(pair))
            return;
        if (nameAt(pair, 0))
            record(pair, 0, nameAt(pair, 0), Relation::Binds);
        // Unlike bindPair(), nothing is pushed here; the first pass has done it, and so the
        // initial value sees the variable as bound.
        for (int m = 1; m < pair->elements.size(); m++) {
            const char* a = rawAtom(pair, m);
            if (a && n.isArrow(a))
                record(pair, m, a, Relation::Other);
            else
                m = evalArg(pair, m);
        }
        leave();
    }

    void doForm(List* l)
    {
        const int size = l->elements.size();
        if (size > 1) {
            List* vars = listAt(l, 1);
            if (vars && enter(vars)) {
                // (VAR INIT STEP): the steps see the variables
                for (int k = 0; k < vars->elements.size(); k++) {
                    List* v = listAt(vars, k);
                    if (!v) {
                        bindAtom(vars, k);
                        continue;
                    }
                    if (!enter(v))
                        continue;
                    // Held back until the initial value has been read, then pushed before the
                    // step, which refers to the variable's current value.
                    const char* var = v->elements.isEmpty() ? nullptr : bindAtom(v, 0, false);
                    if (v->elements.size() > 1)
                        evalArg(v, 1);
                    pushBound(var);
                    args(v, 2, "e*");
                    leave();
                }
                leave();
            } else {
                evalArg(l, 1);
            }
        }
        if (size > 2) {
            // The end clause (TEST RESULT ...) is a list of expressions, not a call of TEST.
            if (List* end = listAt(l, 2)) {
                argsInside(end, "e*");
            } else {
                evalArg(l, 2);
            }
        }
        // Atoms in the body are labels to jump to, so they are recorded as other; lists are
        // evaluated.
        args(l, 3, "t*");
    }

    void localFunctions(List* l)
    {
        const int size = l->elements.size();
        if (size > 1) {
            List* fns = listAt(l, 1);
            if (fns && enter(fns)) {
                QVector<const char*> names;
                for (int k = 0; k < fns->elements.size(); k++) {
                    List* f = listAt(fns, k);
                    if (!f || !enter(f))
                        continue;
                    {
                        // Keeps each function's parameters to its own body; without it the next
                        // function and the outer body would see them as bound.
                        ScopeMark mark(*this);
                        if (const char* a = nameAt(f, 0)) {
                            record(f, 0, a, Relation::Binds);
                            names.append(a);
                        }
                        if (f->elements.size() > 1)
                            lambdaArg(f, 1, true);
                        args(f, 2, "e*");
                    }
                    leave();
                }
                leave();
            } else {
                evalArg(l, 1);
            }
        }
        args(l, 2, "e*");
    }

    void defstruct(List* l, RowCol start)
    {
        const int size = l->elements.size();
        if (size < 2)
            return;
        int index = -1;
        if (nameAt(l, 1)) {
            index = define(l, 1, DefKind::Record, start);
        } else if (List* head = listAt(l, 1)) {
            if (enter(head)) {
                if (nameAt(head, 0)) {
                    index = define(head, 0, DefKind::Record, start);
                    // The name lies in the inner (NAME options...) list, so the end is moved from
                    // that list's to the whole form's.
                    d_defs.back().formEnd = l->end;
                }
                // With a name found, the options after it are data; without one the whole list is
                // data, the first element included.
                args(head, index >= 0 ? 1 : 0, "q*");
                leave();
            }
        }
        // Strings among the slots, such as a documentation string, are neither lists nor names and
        // are passed over.
        for (int i = 2; i < size; i++) {
            if (List* slot = listAt(l, i)) {
                if (!enter(slot))
                    continue;
                field(slot, 0, index);
                // The first element after the slot's name is its default and is evaluated; the
                // options that follow are data.
                args(slot, 1, "eq*");
                leave();
            } else if (nameAt(l, i)) {
                field(l, i, index);
            }
        }
    }
};

// Each thread has its own three buffers, so walks on different threads don't write over each
// other's occurrences, scope or definitions.
thread_local std::vector<Found> Analyser::s_buffer;
thread_local std::vector<const char*> Analyser::s_scope;
thread_local std::vector<Definition> Analyser::s_defs;

} // namespace

// 'found' refers to the thread's buffer, so index() has to finish with it before another analysis
// starts on this thread. inOrder() has its meaning only after run(). 'definers' may be null and
// must stay alive during the call, as the Analyser keeps just a pointer to it.
void analyse(FileData& out, const Value& top, const QHash<const char*, DefKind>* definers)
{
    Analyser analyser(out, definers);
    std::vector<Found>& found = analyser.run(top);
    index(out, found, analyser.inOrder());
}

} // namespace Rel
} // namespace Lisp
