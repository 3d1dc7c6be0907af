#include "LispReader.h"
#include "LispLexer.h"

#include <QTextStream>
#include <QVarLengthArray>
#include <QVector>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace Lisp;

// What getAtom() gives for non-atoms: never the address of an interned name.
const char Reader::Value::s_noAtom[1] = "";

namespace
{
    const quint64 s_intTag = 0x7FF8000000000000ull;
    const quint64 s_signBit = 1ull << 50;
}

// ---------------------------------------------------------------- Value

Reader::Value::Value(double d)
{
    std::memcpy(&v, &d, sizeof(v));
}

Reader::Value::Value(qint64 i)
{
    const bool negative = i < 0;
    const quint64 u = negative ? 0 - quint64(i) : quint64(i);
    LISP_ASSERT(u <= int_mask);
    v = s_intTag | (negative ? s_signBit : 0) | u;
}

Reader::Value::Value(List* l) : v(nil_bits)
{
    if (l) {
        const quint64 u = quintptr(l);
        LISP_ASSERT(u <= pointer_mask);
        l->refCount++;
        v = (list_tag << 48) | u;
    }
}

Reader::Value::Value(String* s) : v(nil_bits)
{
    if (s) {
        const quint64 u = quintptr(s);
        LISP_ASSERT(u <= pointer_mask);
        s->refCount++;
        v = (string_tag << 48) | u;
    }
}

Reader::Value& Reader::Value::operator=(const Value& rhs)
{
    if (this != &rhs) {
        rhs.retain(); // before releasing, since the old value may be what holds rhs
        release();
        v = rhs.v;
    }
    return *this;
}

void Reader::Value::clear()
{
    release();
}

// Frees a list whose count reached zero together with everything only it held. A work list
// replaces recursion, so arbitrarily deep nesting cannot exhaust the call stack.
void Reader::Value::destroy(List* l)
{
    QVarLengthArray<List*, 64> work;
    work.append(l);
    while (!work.isEmpty()) {
        List* cur = work.last();
        work.removeLast();
        for (int i = 0; i < cur->elements.size(); i++) {
            Value& e = cur->elements[i];
            if ((e.v >> 48) == list_tag) {
                List* child = reinterpret_cast<List*>(quintptr(e.v & pointer_mask));
                e.v = nil_bits;
                if (--child->refCount == 0)
                    work.append(child);
                else if (child->outer == cur)
                    child->outer = nullptr; // still held elsewhere; its enclosing list is gone
            } else {
                e.release();
            }
        }
        delete cur;
    }
}

double Reader::Value::getFloat() const
{
    LISP_ASSERT(type() == Float);
    double d;
    std::memcpy(&d, &v, sizeof(d));
    return d;
}

qint64 Reader::Value::getInteger() const
{
    LISP_ASSERT(type() == Integer);
    const qint64 u = qint64(v & int_mask);
    return (v & s_signBit) ? -u : u;
}

int Reader::Value::atomLength(bool withEscapes) const
{
    const char* name = getAtom();
    int n = 0;
    for (const char* p = name; *p; ++p)
        n += (withEscapes && Lexer::isBreakChar(*p)) ? 2 : 1;
    return n;
}

namespace
{
    void appendAtomic(QByteArray& out, const Reader::Value& v)
    {
        switch (v.type()) {
        case Reader::Value::Float:
            out += QByteArray::number(v.getFloat(), 'g', 6);
            break;
        case Reader::Value::Integer:
            out += QByteArray::number(v.getInteger());
            break;
        case Reader::Value::Nil:
            out += "NIL";
            break;
        case Reader::Value::String_:
            out += v.getString()->str;
            break;
        case Reader::Value::List_:
            out += "()"; // only empty lists reach here
            break;
        case Reader::Value::Atom:
            out += v.getAtom();
            break;
        default:
            out += "???";
            break;
        }
    }

    bool isNonEmptyList(const Reader::Value& v)
    {
        return v.type() == Reader::Value::List_ && !v.getList()->elements.isEmpty();
    }
}

QByteArray Reader::Value::toString(bool all) const
{
    QByteArray out;
    if (!isNonEmptyList(*this)) {
        appendAtomic(out, *this);
        return out;
    }
    if (!all) {
        // ( first ... n ): only the chain of first elements is descended
        QVarLengthArray<int, 32> counts;
        const Value* cur = this;
        while (isNonEmptyList(*cur)) {
            const List* l = cur->getList();
            counts.append(l->elements.size());
            out += "( ";
            cur = &l->elements.first();
        }
        appendAtomic(out, *cur);
        for (int i = counts.size() - 1; i >= 0; i--) {
            out += " ... ";
            out += QByteArray::number(counts[i]);
            out += " )";
        }
        return out;
    }
    struct Step { const List* list; int next; };
    QVector<Step> stack;
    stack.append({ getList(), 0 });
    out += "( ";
    while (!stack.isEmpty()) {
        Step& s = stack.last();
        if (s.next >= s.list->elements.size()) {
            out += " )";
            stack.removeLast();
            continue;
        }
        if (s.next > 0)
            out += ' ';
        const Value& e = s.list->elements.at(s.next++);
        if (isNonEmptyList(e)) {
            out += "( ";
            stack.append({ e.getList(), 0 }); // invalidates s, which is not used again
        } else {
            appendAtomic(out, e);
        }
    }
    return out;
}

namespace
{
    void printAtomic(QTextStream& out, const Reader::Value& v)
    {
        switch (v.type()) {
        case Reader::Value::Float:
            out << v.getFloat();
            break;
        case Reader::Value::Integer:
            out << v.getInteger();
            break;
        case Reader::Value::Nil:
            out << "NIL";
            break;
        case Reader::Value::String_:
            out << v.getString()->str;
            break;
        case Reader::Value::Atom:
            out << v.getAtom();
            break;
        default:
            out << "ERROR unknown object";
            break;
        }
    }

    void printPosition(QTextStream& out, const Reader::List* l, int i)
    {
        if (i < l->elementPositions.size()) {
            const RowCol p = l->elementPositions.at(i);
            out << " (*" << p.row() << ":" << p.col() << ")";
        }
    }
}

void Reader::Value::print(QTextStream& out, int level) const
{
    if (type() != List_) {
        printAtomic(out, *this);
        return;
    }
    // Each list is written as: "(" if it has an enclosing list, its elements one per line
    // with the position comment of each but the last, and ")". Kept on an explicit stack.
    struct Step { const List* list; int next; int level; };
    QVector<Step> stack;
    const List* l = getList();
    if (l->outer)
        out << "(";
    stack.append({ l, 0, level });
    while (!stack.isEmpty()) {
        Step& s = stack.last();
        if (s.next >= s.list->elements.size()) {
            if (s.list->outer)
                out << ")";
            stack.removeLast();
            continue;
        }
        const int i = s.next++;
        if (i > 0) {
            printPosition(out, s.list, i - 1);
            out << "\n";
            for (int n = 0; n < s.level * 3; n++)
                out << ' ';
        }
        const Value& e = s.list->elements.at(i);
        const int childLevel = s.level + 1;
        if (e.type() == List_) {
            const List* child = e.getList();
            if (child->outer)
                out << "(";
            stack.append({ child, 0, childLevel }); // invalidates s, which is not used again
        } else {
            printAtomic(out, e);
        }
    }
}

// Under the address sanitizer lists come from the heap, so that it sees every misuse.
#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define LISP_PLAIN_HEAP
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define LISP_PLAIN_HEAP
#endif

namespace
{
    // Cells and blocks carved in turn from chunks that are never returned. A freed piece
    // waits on a list for the next request of its size. When every piece is free again, as
    // after a project was closed, the pool starts over at the first chunk: the next project
    // then fills memory in order of address, which the processor fetches ahead, where reusing
    // freed pieces one by one would visit them in the scattered order they were freed in.
    struct FreePiece
    {
        FreePiece* next;
    };

    class Chunks
    {
    public:
        void* take(size_t size)
        {
            if (Q_UNLIKELY(size_t(d_end - d_pos) < size))
                nextChunk();
            void* p = d_pos;
            d_pos += size;
            return p;
        }
        void rewind()
        {
            d_current = nullptr;
            d_pos = d_end = nullptr;
        }
    private:
        // Each chunk begins with the address of the chunk made after it, so that the pool
        // needs nothing that is torn down at exit.
        enum : size_t { ChunkSize = 256 * 1024, Header = alignof(std::max_align_t) };
        void nextChunk()
        {
            char** link = d_current ? reinterpret_cast<char**>(d_current) : &d_first;
            if (!*link) {
                char* c = static_cast<char*>(std::malloc(ChunkSize));
                Q_CHECK_PTR(c);
                *reinterpret_cast<char**>(c) = nullptr;
                *link = c;
            }
            d_current = *link;
            d_pos = d_current + Header;
            d_end = d_current + ChunkSize;
        }
        char* d_first = nullptr;
        char* d_current = nullptr; // the chunk being carved
        char* d_pos = nullptr;
        char* d_end = nullptr;
    };

    // List cells.
    FreePiece* s_freeLists = nullptr;
    Chunks s_listChunks;
    size_t s_liveLists = 0;

    // Array blocks in size classes of 8 bytes up to 512; larger blocks come from the heap.
    enum { Granule = 8, PooledClasses = 64 };
    FreePiece* s_freeBlocks[PooledClasses + 1] = {};
    Chunks s_blockChunks;
    size_t s_liveBlocks = 0;
}

void* Reader::List::operator new(size_t size)
{
    LISP_ASSERT(size == sizeof(List));
    Q_UNUSED(size);
#ifdef LISP_PLAIN_HEAP
    return ::operator new(sizeof(List));
#else
    s_liveLists++;
    if (FreePiece* c = s_freeLists) {
        s_freeLists = c->next;
        return c;
    }
    return s_listChunks.take(sizeof(List));
#endif
}

void Reader::List::operator delete(void* p)
{
    if (!p)
        return;
#ifdef LISP_PLAIN_HEAP
    ::operator delete(p);
#else
    LISP_ASSERT_X(s_liveLists > 0, "List::operator delete", "more lists freed than made");
    if (--s_liveLists == 0) {
        s_freeLists = nullptr;
        s_listChunks.rewind();
        return;
    }
    FreePiece* c = static_cast<FreePiece*>(p);
    c->next = s_freeLists;
    s_freeLists = c;
#endif
}

void* Reader::allocateBlock(size_t bytes)
{
    LISP_ASSERT(bytes > 0);
#ifndef LISP_PLAIN_HEAP
    const size_t cls = (bytes + Granule - 1) / Granule;
    if (cls <= PooledClasses) {
        s_liveBlocks++;
        if (FreePiece* b = s_freeBlocks[cls]) {
            // freed blocks are rarely in the cache: the one after is fetched for next time
            s_freeBlocks[cls] = b->next;
            if (b->next)
                __builtin_prefetch(b->next);
            return b;
        }
        return s_blockChunks.take(cls * Granule);
    }
#endif
    void* p = std::malloc(bytes);
    Q_CHECK_PTR(p);
    return p;
}

void Reader::freeBlock(void* p, size_t bytes)
{
#ifndef LISP_PLAIN_HEAP
    const size_t cls = (bytes + Granule - 1) / Granule;
    if (cls <= PooledClasses) {
        LISP_ASSERT_X(s_liveBlocks > 0, "Reader::freeBlock", "more blocks freed than made");
        if (--s_liveBlocks == 0) {
            std::fill_n(s_freeBlocks, PooledClasses + 1, nullptr);
            s_blockChunks.rewind();
            return;
        }
        FreePiece* b = static_cast<FreePiece*>(p);
        b->next = s_freeBlocks[cls];
        s_freeBlocks[cls] = b;
        return;
    }
#else
    Q_UNUSED(bytes);
#endif
    std::free(p);
}

RowCol Reader::List::start() const
{
    if (!outer || outer->elementPositions.isEmpty())
        return RowCol();
    for (int i = 0; i < outer->elements.size(); i++) {
        const Value& e = outer->elements.at(i);
        if (e.type() == Value::List_ && e.getList() == this)
            return i < outer->elementPositions.size() ? outer->elementPositions.at(i) : RowCol();
    }
    return RowCol();
}

// ---------------------------------------------------------------- Reader

// An open list being read: what readList keeps per nesting level, held on an explicit stack.
// Its elements collect on a value stack shared by all levels and move into the list, in one
// allocation of the right size, when it closes.
struct Reader::Frame
{
    Value list;         // holds the List being filled
    int base;           // index of its first element on the value stack
    RowCol startPos;    // the opening bracket, whose position and length the element gets
    quint16 startLen;
    bool square;        // opened with "["
    quint8 received;    // the context the enclosing list passed in
    quint8 running;     // the context this list passes to lists nested in it
    quint8 head;        // what its first element makes of the others (HeadKind bits)
};

namespace
{
    // Numbers the reads, so that a symbol's slot can tell whether this read gave it.
    quint64 s_readMark = 0;

    // Appends n nodes to 'list' in one allocation of the exact size and gives the first. QList
    // keeps a movable value no larger than a pointer in the node itself, so the caller fills
    // the nodes with plain stores instead of one call per element.
    template <typename T>
    void** appendNodes(QList<T>& list, int n)
    {
        static_assert(!QTypeInfo<T>::isLarge && !QTypeInfo<T>::isStatic, "T lives in the node itself");
        static_assert(sizeof(QList<T>) == sizeof(QListData), "a QList is its QListData");
        list.reserve(list.size() + n);
        return reinterpret_cast<QListData*>(&list)->append(n);
    }
}

namespace
{
    // A growable array of values that may be moved bytewise, without the sharing checks of the
    // Qt containers: the reader's stacks are touched several times per token.
    template <typename T>
    class RawStack
    {
    public:
        RawStack() = default;
        ~RawStack()
        {
            for (int i = 0; i < n; i++)
                d[i].~T();
            std::free(static_cast<void*>(d));
        }
        int size() const { return n; }
        bool isEmpty() const { return n == 0; }
        T& last() { return d[n - 1]; }
        T& operator[](int i) { return d[i]; }
        const T& at(int i) const { return d[i]; }
        const T* begin() const { return d; }
        const T* end() const { return d + n; }
        void append(T&& x)
        {
            if (Q_UNLIKELY(n == cap))
                grow();
            new (d + n) T(std::move(x));
            n++;
        }
        void removeLast() { d[--n].~T(); }
        // A new last element of a plain type, for the caller to fill.
        T& appendUninitialized()
        {
            static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                          "only plain values are left unset");
            if (Q_UNLIKELY(n == cap))
                grow();
            return d[n++];
        }
    private:
        Q_DISABLE_COPY(RawStack)
        void grow()
        {
            cap = cap ? cap * 2 : 256;
            d = static_cast<T*>(std::realloc(static_cast<void*>(d), size_t(cap) * sizeof(T)));
            Q_CHECK_PTR(d);
        }
        T* d = nullptr;
        int n = 0;
        int cap = 0;
    };
}

namespace
{
    struct Occurrence
    {
        int slot;
        Reader::Ref ref;
    };

    // What a read needs of a symbol: its name, and its slot when 'mark' is this read's.
    struct SymbolEntry
    {
        void* sym; // the lexer's symbol
        const char* data;
        quint64 mark;
        int slot;
    };
    enum { SymbolEntries = 4096 };
    SymbolEntry s_symbolEntries[SymbolEntries];
}

// The elements of the open lists and where each began, innermost list last. Values move in
// and out as they are; the stack owns those below 'size'.
struct Reader::ElementStack
{
    Value* v = nullptr;
    RowCol* pos = nullptr;
    int size = 0;
    int capacity = 0;

    ElementStack() = default;
    ~ElementStack()
    {
        for (int i = 0; i < size; i++)
            v[i].release();
        std::free(v);
        std::free(pos);
    }
    void push(Value&& x, RowCol p)
    {
        if (Q_UNLIKELY(size == capacity))
            grow();
        v[size].v = x.v;
        x.v = Value::nil_bits;
        pos[size] = p;
        size++;
    }
    void grow()
    {
        capacity = capacity ? capacity * 2 : 1024;
        // a value is a plain word that may be moved bytewise
        v = static_cast<Value*>(std::realloc(static_cast<void*>(v), size_t(capacity) * sizeof(Value)));
        pos = static_cast<RowCol*>(std::realloc(static_cast<void*>(pos), size_t(capacity) * sizeof(RowCol)));
        Q_CHECK_PTR(v);
        Q_CHECK_PTR(pos);
    }
private:
    Q_DISABLE_COPY(ElementStack)
};

Reader::Reader()
    : d_xrefMade(true), d_stop(nullptr), d_nil(nullptr), d_defineq(nullptr), d_putprops(nullptr), d_putprop(nullptr),
      d_set(nullptr), d_setq(nullptr), d_setqq(nullptr), d_rpaq(nullptr), d_rpaqq(nullptr),
      d_prog(nullptr), d_lambda(nullptr), d_nlambda(nullptr)
{
}

Reader::~Reader()
{
}

const Reader::Ref* Reader::xrefRefs(int i, int* count) const
{
    const int start = d_refStart.at(i);
    *count = d_refStart.at(i + 1) - start;
    return d_refs.constData() + start;
}

QList<Reader::Ref> Reader::xrefList(int i) const
{
    int n = 0;
    const Ref* refs = xrefRefs(i, &n);
    return makeRefList(refs, n);
}

QList<Reader::Ref> Reader::makeRefList(const Ref* refs, int n)
{
    QList<Ref> list;
    if (n > 0) {
        static_assert(sizeof(Ref) == sizeof(void*), "each node holds one Ref");
        void** node = appendNodes(list, n);
        std::memcpy(static_cast<void*>(node), refs, size_t(n) * sizeof(Ref));
    }
    return list;
}

const Reader::Xrefs& Reader::getXref() const
{
    if (!d_xrefMade) {
        d_xrefMade = true;
        d_xref.reserve(d_refAtoms.size());
        for (int i = 0; i < d_refAtoms.size(); i++)
            d_xref.insert(d_refAtoms.at(i), xrefList(i));
    }
    return d_xref;
}

bool Reader::read(QIODevice* in, const QString& path, Syntax syntax)
{
    List* top = new List();
    d_top = Value(top);
    d_error.clear();
    d_errorPos = RowCol();
    d_refAtoms.clear();
    d_refStart.clear();
    d_refs.clear();
    d_xref.clear();
    d_xrefMade = true;
    d_props.clear();
    d_stop = Lexer::getSymbol("STOP").constData();
    d_nil = Lexer::getSymbol("NIL").constData();
    d_defineq = Lexer::getSymbol("DEFINEQ").constData();
    d_putprops = Lexer::getSymbol("PUTPROPS").constData();
    d_putprop = Lexer::getSymbol("PUTPROP").constData();
    d_set = Lexer::getSymbol("SET").constData();
    d_setq = Lexer::getSymbol("SETQ").constData();
    d_setqq = Lexer::getSymbol("SETQQ").constData();
    d_rpaq = Lexer::getSymbol("RPAQ").constData();
    d_rpaqq = Lexer::getSymbol("RPAQQ").constData();
    d_prog = Lexer::getSymbol("PROG").constData();
    d_lambda = Lexer::getSymbol("LAMBDA").constData();
    d_nlambda = Lexer::getSymbol("NLAMBDA").constData();

    Lexer lex;
    lex.setSyntax(syntax);
    if (!lex.setStream(in, path)) {
        d_error = QStringLiteral("cannot open file");
        return false;
    }

    // The value of an atomic token other than an atom.
    auto atomic = [](const Lexer::Lexeme& t) -> Value {
        switch (t.type) {
        case Token::String:
            return Value(new String(t.val));
        case Token::Float:
            return Value(t.val.toDouble());
        case Token::Integer: {
            if (t.text) {
                // plain decimal digits, few enough that they cannot overflow
                const char* p = t.text;
                const int n = t.textLen;
                if (n <= 15) {
                    qint64 i = 0;
                    for (int k = 0; k < n; k++)
                        i = i * 10 + (p[k] - '0');
                    return Value(i);
                }
            }
            const QByteArray val = t.text ? QByteArray(t.text, t.textLen) : t.val;
            const bool octal = val.endsWith('Q');
            const QByteArray text = octal ? val.left(val.size() - 1) : val;
            bool ok = false;
            const qint64 i = text.toLongLong(&ok, octal ? 8 : 10);
            if (ok && i >= -qint64(Value::int_mask) && i <= qint64(Value::int_mask))
                return Value(i);
            // beyond the integer range of a value: kept as the nearest float
            return Value(ok ? double(i) : text.toDouble());
        }
        default:
            return Value();
        }
    };

    // Occurrences are collected in reading order, each with the slot of its atom in this read;
    // the symbol remembers its slot, marked with this read, so no table is looked up per
    // occurrence. At the end they are grouped by atom into flat arrays, from which the hash
    // of lists is made only when asked for.
    // The symbols themselves are seldom in the cache: a small table indexed by their address
    // keeps the name and slot of those met lately at hand.
    const quint64 mark = ++s_readMark;
    RawStack<Occurrence> occurrences;
    RawStack<const char*> slotAtoms;
    RawStack<int> slotCounts;
    auto symbolEntry = [&](Lexer::Symbol* sym) -> SymbolEntry& {
        SymbolEntry& e = s_symbolEntries[(quintptr(sym) / sizeof(Lexer::Symbol)) & (SymbolEntries - 1)];
        if (Q_UNLIKELY(e.sym != sym)) {
            e.sym = sym;
            e.data = sym->data;
            e.mark = sym->mark;
            e.slot = sym->slot;
        }
        return e;
    };
    auto addRef = [&](SymbolEntry& e, RowCol pos, quint8 kind, quint16 len) {
        if (e.mark != mark) {
            const int slot = slotAtoms.size();
            Lexer::Symbol* sym = static_cast<Lexer::Symbol*>(e.sym);
            sym->mark = e.mark = mark;
            sym->slot = e.slot = slot;
            slotAtoms.append(static_cast<const char*>(e.data));
            slotCounts.append(0);
        }
        slotCounts[e.slot]++;
        // stored field by field: a temporary would be written in parts and read back whole
        Occurrence& o = occurrences.appendUninitialized();
        o.slot = e.slot;
        o.ref.pos = pos;
        o.ref.kind = kind;
        o.ref.len = len;
    };

    // What a list's head makes of the list's other elements, found once when the head is read.
    enum HeadKind : quint8 { AssignsSecond = 1, PutProps = 2, PutProp = 4 };

    // Records the occurrence and the property that the element elements[n - 1], read from the
    // token t and just added to a list read with the context 'received', gives; outerHead is
    // the enclosing list's first element.
    auto record = [&](const Value* elements, int n, const Value* outerHead, SymbolEntry* atom,
                      RowCol pos, quint16 len, quint8 received, quint8& running, quint8& headKind) {
        const Value& e = elements[n - 1];
        if (e.type() == Value::Atom) {
            quint8 kind = Ref::Use;
            if (n == 1) {
                const char* a = e.getAtom();
                if (a == d_prog)
                    running = ProgContext;
                else if (a == d_lambda || a == d_nlambda)
                    running = LambdaContext;
                if (a == d_putprops)
                    headKind = AssignsSecond | PutProps;
                else if (a == d_putprop)
                    headKind = AssignsSecond | PutProp;
                else if (a == d_set || a == d_setq || a == d_setqq || a == d_rpaq || a == d_rpaqq)
                    headKind = AssignsSecond;
            }
            if (received == ProgContext)
                kind = Ref::Local;
            else if (received == LambdaContext)
                kind = Ref::Param;
            else if (n == 1)
                kind = (outerHead && outerHead->getAtom() == d_defineq) ? Ref::Func : Ref::Call;
            else if (n == 2 && (headKind & AssignsSecond))
                kind = Ref::Lhs;
            addRef(*atom, pos, kind, len);
        }
        if (headKind & (PutProps | PutProp)) {
            if (n == 4)
                d_props[elements[1].getAtom()][elements[2].getAtom()] = elements[3];
            else if (n >= 6 && n % 2 == 0 && (headKind & PutProps))
                d_props[elements[1].getAtom()][elements[n - 2].getAtom()] = e;
        }
    };

    // Reads the forms into the top list; false on an error.
    auto readForms = [&]() -> bool {
        // The open lists, innermost last; nesting depth costs heap, never call stack.
        RawStack<Frame> stack;      // a Frame's value moves bytewise like any Value
        ElementStack values;        // the elements of the open lists and where each began
        // Moves the innermost open list's elements into it.
        auto fillList = [&](Frame& f) {
            List* l = f.list.getList();
            const int n = values.size - f.base;
            if (n == 0)
                return;
            // the values move: their counts stay, the stack forgets them
            l->elements.adopt(values.v + f.base, n);
            l->elementPositions.adopt(values.pos + f.base, n);
            values.size = f.base;
        };
        // After an error the open lists are filled and released innermost first, so that lists
        // they held which live on (as property values) learn that their enclosing list is gone.
        auto abandon = [&]() {
            while (!stack.isEmpty()) {
                fillList(stack.last());
                stack.removeLast();
            }
            return false;
        };

        const Lexer::Lexeme* t = nullptr;
        bool pending = false; // t is a "]" that closed an inner list and must close the next one too
        for (;;) {
            if (!pending)
                t = &lex.nextLexeme();
            pending = false;

            Value v;            // the element read, delivered below
            RowCol vpos;        // where it began
            quint16 vlen = 0;
            SymbolEntry* atom = nullptr; // the symbol of an atom element
            const quint16 type = t->type;
            if (stack.isEmpty() || (type != Token::Invalid && type != Token::EoF
                                    && type != Token::Rpar && type != Token::Rbrack)) {
                // a value is expected
                if (stack.isEmpty() && type == Token::EoF)
                    break;
                d_errorPos = t->pos;
                switch (type) {
                case Token::Invalid:
                    d_error = QString::fromLatin1(t->val);
                    return abandon();
                case Token::Lpar:
                case Token::Lbrack: {
                    if (stack.size() >= maxDepth) {
                        d_error = QStringLiteral("nesting too deep");
                        return abandon();
                    }
                    List* outer = stack.isEmpty() ? top : stack.last().list.getList();
                    const quint8 ctx = stack.isEmpty() ? quint8(NoContext) : stack.last().running;
                    stack.append(Frame { Value(new List(outer)), values.size, t->pos, t->len,
                                         type == Token::Lbrack, ctx, NoContext, 0 });
                    continue;
                }
                case Token::Rpar:
                    d_error = QStringLiteral("unexpected token ')'");
                    return abandon();
                case Token::Rbrack:
                    d_error = QStringLiteral("unexpected token ']'");
                    return abandon();
                case Token::Atom:
                    atom = &symbolEntry(t->atom);
                    v = Value(atom->data);
                    vpos = t->pos;
                    vlen = t->len;
                    break;
                default:
                    v = atomic(*t);
                    vpos = t->pos;
                    vlen = t->len;
                    break;
                }
            } else {
                // the end of the innermost open list
                Frame& f = stack.last();
                List* l = f.list.getList();
                fillList(f);
                if (type == Token::Invalid || type == Token::EoF) {
                    d_error = QString::fromLatin1(t->val);
                    d_errorPos = t->pos;
                    f.list = Value();
                } else if (type == Token::Rpar) {
                    l->end = t->pos;
                    if (f.square) {
                        d_error = QStringLiteral("terminating '[' by ')'");
                        d_errorPos = t->pos;
                        f.list = Value();
                    }
                } else {
                    if (!f.square)
                        pending = true;
                    l->end = t->pos;
                }
                v = std::move(f.list);
                vpos = f.startPos;
                vlen = f.startLen;
                stack.removeLast();
                if (!d_error.isEmpty()) {
                    v.clear();
                    return abandon();
                }
            }

            if (stack.isEmpty()) {
                // a top-level form
                if (v.type() == Value::Nil)
                    break;
                if (v.type() == Value::Atom) {
                    const char* a = v.getAtom();
                    if (a == d_nil || a == d_stop)
                        break;
                    addRef(*atom, vpos, Ref::Use, vlen);
                }
                top->elements.append(v);
                top->elementPositions.append(vpos);
            } else {
                Frame& f = stack.last();
                values.push(std::move(v), vpos);
                const Value* outerHead = nullptr;
                if (stack.size() == 1) {
                    if (!top->elements.isEmpty())
                        outerHead = &top->elements.first();
                } else if (stack.at(stack.size() - 2).base < f.base) {
                    outerHead = &values.v[stack.at(stack.size() - 2).base];
                }
                record(values.v + f.base, values.size - f.base, outerHead, atom, vpos, vlen,
                       f.received, f.running, f.head);
            }
        }
        return d_error.isEmpty();
    };

    const bool ok = readForms();

    // grouped by atom, each group in reading order
    const int atoms = slotAtoms.size();
    d_refAtoms.resize(atoms);
    d_refStart.resize(atoms + 1);
    int at = 0;
    for (int i = 0; i < atoms; i++) {
        d_refAtoms[i] = slotAtoms.at(i);
        d_refStart[i] = at;
        at += slotCounts.at(i);
    }
    d_refStart[atoms] = at;
    d_refs.resize(at);
    Ref* refs = d_refs.data();
    for (int i = 0; i < atoms; i++)
        slotCounts[i] = d_refStart.at(i); // from here on where the next one goes
    for (const Occurrence& o : occurrences)
        refs[slotCounts[o.slot]++] = o.ref;
    d_xrefMade = false;
    return ok;
}
