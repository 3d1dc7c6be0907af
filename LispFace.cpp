// The faces of definitions: the tables of lambda-list heads and keywords, the analysis's
// notes, and the face made from a file's text when asked for.
#include "LispFace.h"

#include "LispLexer.h"
#include "LispProject.h"

#include <QHash>

namespace Lisp
{

namespace
{

typedef Reader::Value Value;
typedef Reader::List List;

// ---------------------------------------------------------------- tables

// The heads of lambda expressions and the shape of their argument list, written as a list
// and as an atom (a list with a lambda-list keyword is a Common Lisp lambda list).
struct LambdaHead
{
    const char* name;
    LambdaShape spread;
    LambdaShape noSpread;
};

const LambdaHead s_lambdaHeads[] = {
    { "LAMBDA", LambdaShape::Spread, LambdaShape::NoSpread },
    { "OPENLAMBDA", LambdaShape::Spread, LambdaShape::NoSpread },
    { "NLAMBDA", LambdaShape::NLambda, LambdaShape::NLambdaNoSpread },
};

// The lambda-list keywords: the kind of the parameters after each. 'single' marks a
// keyword that takes one variable and then gives the list back to the kind before it;
// 'anyKeys' one that lifts the bound of the keyword arguments.
struct LambdaKeyword
{
    const char* name;
    ParamKind kind;
    bool single;
    bool anyKeys;
};

const LambdaKeyword s_lambdaKeywords[] = {
    { "&OPTIONAL", ParamKind::Optional, false, false },
    { "&REST", ParamKind::Rest, false, false },
    // a macro's body: a rest parameter
    { "&BODY", ParamKind::Rest, false, false },
    { "&KEY", ParamKind::Key, false, false },
    { "&ALLOW-OTHER-KEYS", ParamKind::Key, false, true },
    // local variables, no arguments
    { "&AUX", ParamKind::Aux, false, false },
    // a macro's whole form and its environment: no arguments
    { "&WHOLE", ParamKind::Whole, true, false },
    { "&ENVIRONMENT", ParamKind::Environment, true, false },
};

// The tables by interned name, made once and only read after (by every thread).
struct Tables
{
    QHash<const char*, const LambdaHead*> heads;
    QHash<const char*, const LambdaKeyword*> keywords;
    QHash<QString, const LambdaKeyword*> keywordsByText; // upper case
    const char* nil;
    const char* dot;
    const char* equal;

    Tables()
    {
        for (const LambdaHead& h : s_lambdaHeads)
            heads.insert(canonicalAtom(QByteArray(h.name)), &h);
        for (const LambdaKeyword& k : s_lambdaKeywords) {
            // Interlisp files keep the case as written
            keywords.insert(Lexer::getSymbol(k.name).constData(), &k);
            keywords.insert(Lexer::getSymbol(QByteArray(k.name).toLower()).constData(), &k);
            keywordsByText.insert(QString::fromLatin1(k.name), &k);
        }
        nil = Lexer::getSymbol("NIL").constData();
        dot = Lexer::getSymbol(".").constData();
        equal = canonicalAtom(QByteArray("="));
    }

    static const Tables& get()
    {
        static const Tables s_tables;
        return s_tables;
    }
};

const char* atomOf(const List* l, int i)
{
    const Value& v = l->elements.at(i);
    return v.type() == Value::Atom ? v.getAtom() : nullptr;
}

const List* listOf(const List* l, int i)
{
    const Value& v = l->elements.at(i);
    return v.type() == Value::List_ ? v.getList() : nullptr;
}

RowCol positionOf(const List* l, int i)
{
    return i < l->elementPositions.size() ? l->elementPositions.at(i) : RowCol();
}

bool isEmptyList(const Value& v, const Tables& t)
{
    return v.type() == Value::Nil || (v.type() == Value::Atom && v.getAtom() == t.nil)
            || (v.type() == Value::List_ && v.getList()->elements.isEmpty());
}

quint8 clampCount(int n)
{
    return quint8(qMin(n, int(Definition::NoMaxArgs) - 1));
}

// The arity of a Common Lisp lambda list.
void noteLambdaList(Definition& def, const List* args, const Tables& t)
{
    ParamKind kind = ParamKind::Required;
    ParamKind before = kind;
    bool single = false;
    bool unbounded = false;
    int required = 0, optional = 0, keys = 0;
    for (int i = 0; i < args->elements.size(); i++) {
        const char* a = atomOf(args, i);
        if (a == t.dot) {
            // (A B . REST)
            unbounded = true;
            break;
        }
        if (const LambdaKeyword* k = a ? t.keywords.value(a) : nullptr) {
            if (k->single) {
                before = kind;
                single = true;
            }
            kind = k->kind;
            unbounded = unbounded || k->anyKeys || k->kind == ParamKind::Rest;
            continue;
        }
        switch (kind) {
        case ParamKind::Required: required++; break;
        case ParamKind::Optional: optional++; break;
        case ParamKind::Key: keys++; break;
        default: break;
        }
        if (single) {
            kind = before;
            single = false;
        }
    }
    def.minArgs = clampCount(required);
    const int max = required + optional + 2 * keys;
    def.maxArgs = unbounded || max >= Definition::NoMaxArgs ? quint8(Definition::NoMaxArgs) : quint8(max);
}

bool hasKeyword(const List* args, const Tables& t)
{
    for (int i = 0; i < args->elements.size(); i++)
        if (const char* a = atomOf(args, i))
            if (t.keywords.contains(a))
                return true;
    return false;
}

// The argument list at element j of 'l', the body after it; 'head' the lambda head row
// for an Interlisp lambda expression, else 'cl' says what a list is.
void noteArgs(Definition& def, const List* l, int j, const LambdaHead* head, LambdaShape cl)
{
    const Tables& t = Tables::get();
    const Value& v = l->elements.at(j);
    def.argsStart = positionOf(l, j);
    def.bodyStart = j + 1 < l->elements.size() ? positionOf(l, j + 1) : l->end;
    if (v.type() == Value::List_) {
        def.argsEnd = v.getList()->end;
    } else {
        const RowCol p = def.argsStart;
        def.argsEnd = RowCol(p.row(), p.col() + quint32(qMax(v.atomLength(true), 1)) - 1);
    }
    LambdaShape shape = cl;
    const bool empty = isEmptyList(v, t);
    const bool atom = !empty && v.type() == Value::Atom;
    if (head)
        shape = atom ? head->noSpread : head->spread;
    if (v.type() == Value::List_ && !empty && (shape == LambdaShape::Spread || shape == LambdaShape::NLambda)
            && hasKeyword(v.getList(), t))
        shape = LambdaShape::LambdaList;
    def.shape = quint8(shape);
    def.minArgs = 0;
    def.maxArgs = quint8(Definition::NoMaxArgs);
    switch (shape) {
    case LambdaShape::Spread:
        def.maxArgs = empty ? 0 : clampCount(v.type() == Value::List_ ? v.getList()->elements.size() : 1);
        break;
    case LambdaShape::LambdaList:
    case LambdaShape::MacroLambdaList:
        if (empty)
            def.maxArgs = 0;
        else if (v.type() == Value::List_)
            noteLambdaList(def, v.getList(), t);
        break;
    default:
        break;
    }
}

const LambdaHead* lambdaHead(const List* l)
{
    if (!l || l->elements.isEmpty())
        return nullptr;
    const char* a = atomOf(l, 0);
    return a ? Tables::get().heads.value(canonicalAtom(a)) : nullptr;
}

// ---------------------------------------------------------------- reading the text

// The characters of an atom: everything but white space, parentheses, brackets (not in
// Common Lisp) and the string quote.
bool isDelimiter(QChar c, Syntax syntax)
{
    const ushort u = c.unicode();
    if (u <= ' ' || u == '(' || u == ')' || u == '"')
        return true;
    return syntax != Syntax::CommonLisp && (u == '[' || u == ']');
}

QChar escapeOf(Syntax syntax)
{
    return syntax == Syntax::CommonLisp ? QLatin1Char('\\') : QLatin1Char('%');
}

bool isOpen(QChar c, Syntax syntax)
{
    return c == QLatin1Char('(') || (syntax != Syntax::CommonLisp && c == QLatin1Char('['));
}

bool isClose(QChar c, Syntax syntax)
{
    return c == QLatin1Char(')') || (syntax != Syntax::CommonLisp && c == QLatin1Char(']'));
}

// Runs of white space become one space.
QString simplified(const QString& s)
{
    return s.simplified();
}

// A scanner over [begin, end) of a text.
class Scanner
{
public:
    Scanner(const QString& text, int begin, int end, Syntax syntax)
        : d_text(text), d_at(begin), d_end(qMin(end, text.size())), d_syntax(syntax), d_escape(escapeOf(syntax))
    {
    }

    bool atEnd() const { return d_at >= d_end; }
    int at() const { return d_at; }
    QChar peek(int k = 0) const { return d_at + k < d_end ? d_text.at(d_at + k) : QChar(); }

    void skipBlanks()
    {
        while (!atEnd() && peek().unicode() <= ' ')
            d_at++;
    }

    // A string from its quote: its characters, escapes resolved; false when it runs off
    // the end.
    bool string(QString* out)
    {
        d_at++;
        while (!atEnd()) {
            const QChar c = peek();
            if (c == d_escape && d_at + 1 < d_end) {
                out->append(d_text.at(d_at + 1));
                d_at += 2;
                continue;
            }
            d_at++;
            if (c == QLatin1Char('"'))
                return true;
            out->append(c);
        }
        return false;
    }

    // One element: an atom, a string or a list (with what it holds), escapes resolved
    // into 'resolved'; its text as written is [start, at()).
    void element(QString* resolved)
    {
        const QChar c = peek();
        if (c == QLatin1Char('"')) {
            QString s;
            string(&s);
            resolved->append(s);
            return;
        }
        if (isOpen(c, d_syntax)) {
            int depth = 0;
            while (!atEnd()) {
                const QChar x = peek();
                if (x == d_escape && d_at + 1 < d_end) {
                    resolved->append(d_text.at(d_at + 1));
                    d_at += 2;
                    continue;
                }
                if (x == QLatin1Char('"')) {
                    resolved->append(QLatin1Char('"'));
                    QString s;
                    string(&s);
                    resolved->append(s);
                    resolved->append(QLatin1Char('"'));
                    continue;
                }
                d_at++;
                resolved->append(x);
                if (isOpen(x, d_syntax)) {
                    depth++;
                } else if (isClose(x, d_syntax)) {
                    if (--depth <= 0)
                        return;
                }
            }
            return;
        }
        bool bars = false;
        while (!atEnd()) {
            const QChar x = peek();
            if (x == d_escape && d_at + 1 < d_end) {
                resolved->append(d_text.at(d_at + 1));
                d_at += 2;
                continue;
            }
            if (d_syntax == Syntax::CommonLisp && x == QLatin1Char('|')) {
                bars = !bars;
                d_at++;
                continue;
            }
            if (!bars && isDelimiter(x, d_syntax))
                break;
            resolved->append(x);
            d_at++;
        }
    }

    // The same, taking at least one character, so that a loop over elements always moves.
    void step(QString* resolved)
    {
        const int from = d_at;
        element(resolved);
        if (d_at == from && !atEnd())
            d_at++;
    }

    // An Interlisp comment (* ...) at the current place: its text, or false when there is
    // none.
    bool comment(QString* out)
    {
        if (!isOpen(peek(), d_syntax) || peek(1) != QLatin1Char('*'))
            return false;
        const QChar after = peek(2);
        if (!(after.isNull() || after.isDigit() || isDelimiter(after, d_syntax)))
            return false;
        const int start = d_at;
        d_at += 2;
        QStringList words;
        QString body;
        while (true) {
            skipBlanks();
            if (atEnd())
                break;
            if (isClose(peek(), d_syntax)) {
                d_at++;
                break;
            }
            QString e;
            const bool quoted = peek() == QLatin1Char('"');
            step(&e);
            words.append(quoted ? QLatin1Char('"') + e + QLatin1Char('"') : e);
        }
        if (d_at == start)
            return false;
        *out = commentText(words);
        return true;
    }

    // Common Lisp's ";" comments on the lines from here, one text.
    bool lineComments(QString* out)
    {
        bool any = false;
        while (peek() == QLatin1Char(';')) {
            while (peek() == QLatin1Char(';'))
                d_at++;
            const int start = d_at;
            while (!atEnd() && peek() != QLatin1Char('\n'))
                d_at++;
            if (any)
                out->append(QLatin1Char(' '));
            out->append(d_text.mid(start, d_at - start).trimmed());
            any = true;
            skipBlanks();
        }
        return any;
    }

private:
    // (* ; "text") and (* ;; "text") are the text of the string; other comments their
    // words as they read.
    static QString commentText(const QStringList& words)
    {
        if (words.size() == 2 && words.at(0).startsWith(QLatin1Char(';')) && words.at(1).startsWith(QLatin1Char('"')))
            return simplified(words.at(1).mid(1, words.at(1).size() - 2));
        QStringList out;
        for (const QString& w : words)
            out.append(w.startsWith(QLatin1Char('"')) ? w.mid(1, w.size() - 2) : w);
        return simplified(out.join(QLatin1Char(' ')));
    }

    const QString& d_text;
    int d_at;
    const int d_end;
    const Syntax d_syntax;
    const QChar d_escape;
};

// A comment that only says who changed the definition when: (* ; "Edited 3-Mar-92 by
// rmk:") or the older (* rrb "12-Jan-84 14:05").
bool isEditStamp(const QString& text)
{
    if (text.startsWith(QLatin1String("Edited "), Qt::CaseInsensitive))
        return true;
    const int space = text.indexOf(QLatin1Char(' '));
    if (space <= 0 || space > 12)
        return false;
    const QString rest = text.mid(space + 1).trimmed();
    // a date: digits, a month's letters, a year, a time
    int digits = 0, dashes = 0;
    for (const QChar c : rest) {
        if (c.isDigit())
            digits++;
        else if (c == QLatin1Char('-'))
            dashes++;
    }
    return dashes >= 2 && digits >= 4 && rest.size() <= 24;
}

const char* const s_shapeNames[LambdaShapeCount] = {
    "", "LAMBDA", "LAMBDA no-spread", "NLAMBDA", "NLAMBDA no-spread", "lambda list", "macro lambda list",
    "macro arguments",
};

const char* const s_kindNames[] = { "required", "optional", "rest", "key", "aux", "whole", "environment", "no-spread" };

QString shortened(const QString& s)
{
    if (s.size() <= FaceValueLength)
        return s;
    return s.left(FaceValueLength - 3) + QLatin1String("...");
}

// The variable of a parameter written as a list: (B 1) is B, ((:KEY K) 2) is K.
QString variableOf(const QString& text, Syntax syntax)
{
    QString t = text;
    while (!t.isEmpty() && isOpen(t.at(0), syntax)) {
        t = t.mid(1).trimmed();
        if (t.startsWith(QLatin1Char(':'))) {
            // (:KEY VAR): the variable follows the keyword
            int k = 0;
            while (k < t.size() && !isDelimiter(t.at(k), syntax))
                k++;
            t = t.mid(k).trimmed();
        }
    }
    int k = 0;
    while (k < t.size() && !isDelimiter(t.at(k), syntax))
        k++;
    return t.left(k);
}

// The parameters of the argument list [start, end] and the signature line.
void makeParameters(Face& f, const QString& text, int start, int end, Syntax syntax)
{
    const Tables& t = Tables::get();
    QString sig = QLatin1Char('(') + f.name;
    const QChar first = start < text.size() ? text.at(start) : QChar();
    const bool noSpread = f.shape == LambdaShape::NoSpread || f.shape == LambdaShape::NLambdaNoSpread
            || (f.shape == LambdaShape::MacroArgs && !isOpen(first, syntax));
    if (noSpread) {
        Scanner s(text, start, end + 1, syntax);
        const int from = s.at();
        QString name;
        s.element(&name);
        const QString written = text.mid(from, s.at() - from);
        if (!name.isEmpty() && name.toUpper() != QLatin1String("NIL")) {
            sig += QLatin1Char(' ');
            f.parameters.append(Parameter { written, name, ParamKind::NoSpread, sig.size() });
            sig += written + QLatin1String("...");
        }
        f.signature = sig + QLatin1Char(')');
        return;
    }
    if (!isOpen(first, syntax)) {
        // NIL: no arguments
        f.signature = sig + QLatin1Char(')');
        return;
    }
    Scanner s(text, start + 1, end, syntax);
    ParamKind kind = ParamKind::Required;
    ParamKind before = kind;
    bool single = false;
    while (true) {
        s.skipBlanks();
        QString c;
        if (s.atEnd() || isClose(s.peek(), syntax))
            break;
        if (s.comment(&c))
            continue;
        const int from = s.at();
        QString resolved;
        s.step(&resolved);
        const QString written = simplified(text.mid(from, s.at() - from));
        sig += QLatin1Char(' ');
        const int offset = sig.size();
        sig += written;
        if (resolved == QLatin1String(".")) {
            kind = ParamKind::Rest;
            continue;
        }
        if (const LambdaKeyword* k = t.keywordsByText.value(resolved.toUpper())) {
            if (k->single) {
                before = kind;
                single = true;
            }
            kind = k->kind;
            continue;
        }
        const QString name = isOpen(written.at(0), syntax) ? variableOf(written, syntax) : resolved;
        f.parameters.append(Parameter { written, name, kind, offset });
        if (single) {
            kind = before;
            single = false;
        }
    }
    f.signature = sig + QLatin1Char(')');
}

// The text of the element at 'start' up to 'bound' (excluded): a list to its end, a
// string to its quote, an atom to its delimiter.
QString elementText(const QString& text, int start, int bound, Syntax syntax)
{
    Scanner s(text, start, bound, syntax);
    QString ignored;
    s.element(&ignored);
    return simplified(text.mid(start, s.at() - start));
}

// The comment after the argument list: the first (* ...) or ";" comment in [from, to)
// that is not an edit stamp, else a doc string at 'to' when more of the body follows it
// (or always, for 'docAlone'), else the first edit stamp.
QString findComment(const QString& text, int from, int to, int formEnd, Syntax syntax, bool docAlone)
{
    QString stamp;
    if (from >= 0 && to > from) {
        Scanner s(text, from, to, syntax);
        while (true) {
            s.skipBlanks();
            if (s.atEnd())
                break;
            QString c;
            if (s.comment(&c) || (syntax == Syntax::CommonLisp && s.lineComments(&c))) {
                if (c.isEmpty())
                    continue;
                if (!isEditStamp(c))
                    return c;
                if (stamp.isEmpty())
                    stamp = c;
                continue;
            }
            break;
        }
    }
    if (to >= 0 && to < text.size() && text.at(to) == QLatin1Char('"')) {
        Scanner s(text, to, formEnd >= 0 ? formEnd : text.size(), syntax);
        QString doc;
        if (s.string(&doc)) {
            s.skipBlanks();
            QString c;
            while (s.comment(&c) || (syntax == Syntax::CommonLisp && s.lineComments(&c)))
                s.skipBlanks();
            if (docAlone || (!s.atEnd() && !isClose(s.peek(), syntax)))
                return simplified(doc);
        }
    }
    return stamp;
}

} // namespace

const char* lambdaShapeName(LambdaShape s)
{
    return int(s) < LambdaShapeCount ? s_shapeNames[int(s)] : "?";
}

const char* paramKindName(ParamKind k)
{
    return int(k) < int(sizeof(s_kindNames) / sizeof(s_kindNames[0])) ? s_kindNames[int(k)] : "?";
}

Arity Definition::arity() const
{
    Arity a;
    switch (LambdaShape(shape)) {
    case LambdaShape::Spread:
    case LambdaShape::LambdaList:
    case LambdaShape::MacroLambdaList:
        a.judged = true;
        a.min = minArgs;
        a.max = maxArgs == NoMaxArgs ? -1 : int(maxArgs);
        break;
    default:
        break;
    }
    return a;
}

SourceText::SourceText(const QString& decoded) : d_text(decoded)
{
    d_starts.append(0);
    for (int i = 0; i < d_text.size(); i++)
        if (d_text.at(i) == QLatin1Char('\n'))
            d_starts.append(i + 1);
}

SourceText SourceText::fromBytes(const QByteArray& bytes)
{
    return SourceText(decode(bytes));
}

int SourceText::offset(RowCol pos) const
{
    if (!pos.isValid())
        return -1;
    const int row = int(pos.row()) - 1;
    if (row < 0 || row >= d_starts.size())
        return -1;
    const int start = d_starts.at(row);
    const int end = row + 1 < d_starts.size() ? d_starts.at(row + 1) : d_text.size() + 1;
    const int at = start + int(pos.col()) - 1;
    return at < end ? qMin(at, d_text.size()) : -1;
}

int Face::activeParameter(int argument, const QString& keyword) const
{
    if (argument < 0 || parameters.isEmpty())
        return -1;
    int positional = 0;
    int rest = -1, firstKey = -1;
    for (int i = 0; i < parameters.size(); i++) {
        const Parameter& p = parameters.at(i);
        switch (p.kind) {
        case ParamKind::NoSpread:
            return i;
        case ParamKind::Required:
        case ParamKind::Optional:
            if (positional++ == argument)
                return i;
            break;
        case ParamKind::Rest:
            if (rest < 0)
                rest = i;
            break;
        case ParamKind::Key:
            if (firstKey < 0)
                firstKey = i;
            if (!keyword.isEmpty() && keyword.mid(1).compare(p.name, Qt::CaseInsensitive) == 0
                    && keyword.startsWith(QLatin1Char(':')))
                return i;
            break;
        default:
            break;
        }
    }
    if (firstKey >= 0)
        return firstKey;
    return rest;
}

Face makeFace(const Definition& def, const SourceText& source, Syntax syntax, const QVector<Definition>& fileDefinitions)
{
    Face f;
    f.kind = def.kind;
    f.shape = LambdaShape(def.shape < LambdaShapeCount ? def.shape : 0);
    f.arity = def.arity();
    const QString& text = source.text();
    const int at = source.offset(def.pos);
    f.name = at >= 0 ? text.mid(at, def.len) : QString::fromLatin1(def.name);
    if (f.name.isEmpty())
        f.name = QString::fromLatin1(def.name);
    const int argsStart = source.offset(def.argsStart);
    const int argsEnd = source.offset(def.argsEnd);
    const int body = source.offset(def.bodyStart);
    const int formEnd = source.offset(def.formEnd);
    switch (def.kind) {
    case DefKind::Function:
    case DefKind::Macro:
        if (argsStart >= 0 && argsEnd >= argsStart && f.shape != LambdaShape::None) {
            makeParameters(f, text, argsStart, argsEnd, syntax);
            f.comment = findComment(text, argsEnd + 1, body, formEnd, syntax, false);
        } else {
            f.signature = f.name;
        }
        break;
    case DefKind::Variable:
        f.signature = f.name;
        if (argsStart >= 0)
            f.value = shortened(elementText(text, argsStart, argsEnd >= 0 ? argsEnd + 1 : text.size(), syntax));
        if (body >= 0 && argsEnd >= 0)
            f.comment = findComment(text, argsEnd + 1, body, formEnd, syntax, true);
        break;
    case DefKind::Record:
        f.signature = f.name;
        for (const Definition& d : fileDefinitions)
            if (d.kind == DefKind::Field && d.outer == &def)
                f.fields.append(QString::fromLatin1(d.name));
        break;
    default:
        f.signature = f.name;
        break;
    }
    return f;
}

namespace Faces
{

void prepare()
{
    Tables::get();
}

void noteDefinition(Definition& def, const List* form, int nameIndex)
{
    const int size = form->elements.size();
    switch (def.kind) {
    case DefKind::Function:
    case DefKind::Macro:
        if (nameIndex == 0) {
            // a DEFINEQ entry: (NAME (LAMBDA ARGS . BODY)) or (NAME ARGS . BODY)
            if (size < 2)
                return;
            const List* lambda = listOf(form, 1);
            if (const LambdaHead* head = lambdaHead(lambda)) {
                if (lambda->elements.size() > 1)
                    noteArgs(def, lambda, 1, head, LambdaShape::Spread);
            } else if (lambda) {
                noteArgs(def, form, 1, &s_lambdaHeads[0], LambdaShape::Spread);
            }
            return;
        }
        // (DEFUN NAME ARGS . BODY); a method's qualifiers (:AFTER) stand before its list
        for (int j = nameIndex + 1; j < size; j++) {
            const Value& v = form->elements.at(j);
            if (v.type() == Value::Atom && v.getAtom()[0] == ':')
                continue;
            if (v.type() == Value::List_ || isEmptyList(v, Tables::get()))
                noteArgs(def, form, j, nullptr,
                         def.kind == DefKind::Macro ? LambdaShape::MacroLambdaList : LambdaShape::LambdaList);
            return;
        }
        return;
    case DefKind::Variable:
        if (nameIndex + 1 < size) {
            def.argsStart = positionOf(form, nameIndex + 1);
            if (const List* l = listOf(form, nameIndex + 1))
                def.argsEnd = l->end;
            else
                def.argsEnd = nameIndex + 2 < size ? positionOf(form, nameIndex + 2) : form->end;
            // a doc string after the value
            def.bodyStart = nameIndex + 2 < size ? positionOf(form, nameIndex + 2) : RowCol();
        }
        return;
    default:
        return;
    }
}

void noteMacro(Definition& def, const List* form, int valueIndex)
{
    const List* m = valueIndex < form->elements.size() ? listOf(form, valueIndex) : nullptr;
    if (!m || m->elements.isEmpty())
        return;
    if (const LambdaHead* head = lambdaHead(m)) {
        if (m->elements.size() > 1)
            noteArgs(def, m, 1, head, LambdaShape::Spread);
        return;
    }
    const char* a = atomOf(m, 0);
    if (a && canonicalAtom(a) == Tables::get().equal)
        return; // (= . OTHER): the macro of another name
    noteArgs(def, m, 0, nullptr, LambdaShape::MacroArgs);
}

} // namespace Faces

} // namespace Lisp
