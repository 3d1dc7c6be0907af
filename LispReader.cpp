#include "LispReader.h"
#include "LispLexer.h"

#include <QTextStream>
#include <QVarLengthArray>
#include <QVector>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>
#if __has_include(<sys/mman.h>)
#  include <sys/mman.h>
#endif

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
        Value* values = cur->values();
        const int n = cur->elements.size();
        for (int i = 0; i < n; i++) {
            Value& e = values[i];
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

    struct Pool;

    // Chunks are aligned to their size, so that the pool a piece belongs to is found in the
    // header of the chunk around it. A chunk is one huge page where the system gives them on
    // request: the tree of a project then costs one page fault per 2 MB, not one per 4 KB.
    enum : size_t { ChunkSize = 2 * 1024 * 1024 };
    struct ChunkHeader
    {
        char* next;  // the chunk made after this one, so that nothing is torn down at exit
        Pool* pool;
    };
    static_assert(sizeof(ChunkHeader) <= alignof(std::max_align_t), "the header fits before the first piece");

#ifndef LISP_PLAIN_HEAP
    Pool* poolOf(void* piece)
    {
        return reinterpret_cast<ChunkHeader*>(quintptr(piece) & ~quintptr(ChunkSize - 1))->pool;
    }
#endif

    class Chunks
    {
    public:
        Chunks(Pool* pool, bool hugePages) : d_pool(pool), d_hugePages(hugePages) {}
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
        enum : size_t { Header = alignof(std::max_align_t) };
        void nextChunk()
        {
            char** link = d_current ? &reinterpret_cast<ChunkHeader*>(d_current)->next : &d_first;
            if (!*link) {
                char* c = static_cast<char*>(std::aligned_alloc(ChunkSize, ChunkSize));
                Q_CHECK_PTR(c);
#ifdef MADV_HUGEPAGE
                // From the second chunk on, so that a small project costs only the pages it
                // touches. The pools of a run's threads keep small pages even where the
                // system gives huge ones unasked: each thread's last chunk is mostly unused.
                // A hint: without it all works the same.
                if (d_hugePages && d_first)
                    madvise(c, ChunkSize, MADV_HUGEPAGE);
                else if (!d_hugePages)
                    madvise(c, ChunkSize, MADV_NOHUGEPAGE);
#endif
                ChunkHeader* h = reinterpret_cast<ChunkHeader*>(c);
                h->next = nullptr;
                h->pool = d_pool;
                *link = c;
            }
            d_current = *link;
            d_pos = d_current + Header;
            d_end = d_current + ChunkSize;
        }
        Pool* d_pool;
        bool d_hugePages;
        char* d_first = nullptr;
        char* d_current = nullptr; // the chunk being carved
        char* d_pos = nullptr;
        char* d_end = nullptr;
    };

    // Blocks come in size classes of 8 bytes up to 512; larger blocks from the heap.
    enum { Granule = 8, PooledClasses = 64 };

    // The list cells and element blocks of one thread that reads; a list cell is a block of
    // its size. A pool is used by one thread at a time: the thread that holds it
    // (Reader::ThreadMemory) or, for the process's default pool, the one thread that reads
    // without one. Pieces go back to the pool they came from; that happens on the thread
    // holding it, or on another one once no thread holds it (a project's values are released
    // after the run that read them), or on the thread that has it from a MemoryHold.
    struct Pool
    {
        // Huge pages for the one thread that reads alone. Where threads read side by side,
        // each one's last huge page would be mostly empty (9 MB more for 8 threads on a
        // 15 MB project) and they were measured no faster.
        explicit Pool(bool hugePages) : blockChunks(this, hugePages) {}
        FreePiece* freeBlocks[PooledClasses + 1] = {};
        Chunks blockChunks;
        size_t liveBlocks = 0;
    };

    // Pools made once and never freed, handed to the threads that read side by side.
    struct PoolRegistry
    {
        std::mutex lock;
        std::vector<Pool*> idle;
    };
    PoolRegistry& poolRegistry()
    {
        static PoolRegistry* const s_registry = new PoolRegistry;
        return *s_registry;
    }
    Pool* defaultPool()
    {
        static Pool* const s_default = new Pool(true);
        return s_default;
    }
    // The pool of this thread while it holds one, else null for the default pool.
    thread_local Pool* t_pool = nullptr;
    inline Pool* currentPool()
    {
        return Q_LIKELY(t_pool) ? t_pool : defaultPool();
    }
}

Reader::ThreadMemory::ThreadMemory(bool alone) : d_previous(t_pool)
{
    PoolRegistry& r = poolRegistry();
    Pool* pool = nullptr;
    {
        const std::lock_guard<std::mutex> guard(r.lock);
        if (!r.idle.empty()) {
            pool = r.idle.back();
            r.idle.pop_back();
        }
    }
    if (!pool)
        pool = new Pool(alone);
    t_pool = pool;
}

Reader::ThreadMemory::~ThreadMemory()
{
    Pool* pool = t_pool;
    t_pool = static_cast<Pool*>(d_previous);
    PoolRegistry& r = poolRegistry();
    const std::lock_guard<std::mutex> guard(r.lock);
    r.idle.push_back(pool);
}

Reader::MemoryHold::MemoryHold()
{
    PoolRegistry& r = poolRegistry();
    const std::lock_guard<std::mutex> guard(r.lock);
    d_pools.reserve(int(r.idle.size()));
    for (Pool* pool : r.idle)
        d_pools.append(pool);
    r.idle.clear();
}

Reader::MemoryHold::~MemoryHold()
{
    PoolRegistry& r = poolRegistry();
    const std::lock_guard<std::mutex> guard(r.lock);
    for (void* pool : qAsConst(d_pools))
        r.idle.push_back(static_cast<Pool*>(pool));
}

void* Reader::List::operator new(size_t size)
{
    LISP_ASSERT(size == sizeof(List));
    return allocateBlock(size);
}

void Reader::List::operator delete(void* p)
{
    if (p)
        freeBlock(p, sizeof(List));
}

void* Reader::allocateBlock(size_t bytes)
{
    LISP_ASSERT(bytes > 0);
#ifndef LISP_PLAIN_HEAP
    const size_t cls = (bytes + Granule - 1) / Granule;
    if (cls <= PooledClasses) {
        Pool* pool = currentPool();
        pool->liveBlocks++;
        if (FreePiece* b = pool->freeBlocks[cls]) {
            // freed blocks are rarely in the cache: the one after is fetched for next time
            pool->freeBlocks[cls] = b->next;
            if (b->next)
                __builtin_prefetch(b->next);
            return b;
        }
        return pool->blockChunks.take(cls * Granule);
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
        Pool* pool = poolOf(p);
        LISP_ASSERT_X(pool->liveBlocks > 0, "Reader::freeBlock", "more blocks freed than made");
        if (--pool->liveBlocks == 0) {
            std::fill_n(pool->freeBlocks, PooledClasses + 1, nullptr);
            pool->blockChunks.rewind();
            return;
        }
        FreePiece* b = static_cast<FreePiece*>(p);
        b->next = pool->freeBlocks[cls];
        pool->freeBlocks[cls] = b;
        return;
    }
#else
    Q_UNUSED(bytes);
#endif
    std::free(p);
}

static_assert(sizeof(void*) != 8 || sizeof(Reader::List) == 32, "a list cell is four words");

Reader::List::~List()
{
    const int n = elements.size();
    if (n == 0)
        return;
    Value* v = values();
    for (int i = 0; i < n; i++)
        v[i].~Value();
    freeBlock(const_cast<ElementBlock*>(elements.d_block), blockBytes(n));
}

void Reader::List::adopt(const Value* values, const RowCol* positions, int n)
{
    static_assert(QTypeInfo<Value>::isRelocatable && QTypeInfo<RowCol>::isRelocatable, "items are moved bytewise");
    LISP_ASSERT(!elements.d_block && n > 0);
    setBlock(new (allocateBlock(blockBytes(n))) ElementBlock { n, 0 });
    std::memcpy(static_cast<void*>(this->values()), static_cast<const void*>(values), size_t(n) * sizeof(Value));
    std::memcpy(const_cast<RowCol*>(elementPositions.data()), positions, size_t(n) * sizeof(RowCol));
}

void Reader::List::append(const Value& v, RowCol pos)
{
    Value copy(v); // v may live in this list
    const int n = elements.size();
    ElementBlock* old = const_cast<ElementBlock*>(elements.d_block);
    const Value* oldValues = elements.data();
    const RowCol* oldPositions = elementPositions.data();
    setBlock(new (allocateBlock(blockBytes(n + 1))) ElementBlock { n + 1, 0 });
    if (old) {
        std::memcpy(static_cast<void*>(values()), static_cast<const void*>(oldValues), size_t(n) * sizeof(Value));
        std::memcpy(const_cast<RowCol*>(elementPositions.data()), oldPositions, size_t(n) * sizeof(RowCol));
        freeBlock(old, blockBytes(n));
    }
    new (values() + n) Value(std::move(copy));
    const_cast<RowCol*>(elementPositions.data())[n] = pos;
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

    // What a read knows of an atom met in it: the name, and the atom's slot among the read's
    // atoms once it has an occurrence (-1 before).
    struct SymbolEntry
    {
        const Lexer::Symbol* sym;
        const char* data;
        quint32 read; // the read the entry belongs to; entries of other reads are free
        int slot;
    };

    // The atoms of the running read, by the address of their symbol (open addressing). One
    // table per thread, kept from read to read: an entry of an earlier read counts as free,
    // so nothing is cleared when a read starts, and the symbols themselves, shared by all
    // threads, are only ever read.
    class SymbolSlots
    {
    public:
        SymbolSlots() { resize(1u << 12); }
        ~SymbolSlots() { std::free(d_entries); }
        void startRead()
        {
            if (++d_read == 0) {
                // after 2^32 reads the numbers start over: older entries must not look current
                std::memset(static_cast<void*>(d_entries), 0, sizeof(SymbolEntry) * (d_mask + 1));
                d_read = 1;
            }
            d_used = 0;
        }
        // The entry of 'sym', made when the read meets it first. Valid until the next call.
        SymbolEntry& find(const Lexer::Symbol* sym)
        {
            quint32 i = indexOf(sym);
            for (;;) {
                SymbolEntry& e = d_entries[i];
                if (e.read != d_read)
                    return add(e, sym);
                if (e.sym == sym)
                    return e;
                i = (i + 1) & d_mask;
            }
        }
    private:
        Q_DISABLE_COPY(SymbolSlots)
        quint32 indexOf(const void* sym) const
        {
            return quint32((quint64(quintptr(sym)) * 0x9E3779B97F4A7C15ull) >> 32) & d_mask;
        }
        SymbolEntry& add(SymbolEntry& free, const Lexer::Symbol* sym)
        {
            if (Q_UNLIKELY((d_used + 1) * 2 > d_mask + 1)) {
                resize((d_mask + 1) * 2);
                return find(sym);
            }
            d_used++;
            free.sym = sym;
            free.data = sym->data;
            free.read = d_read;
            free.slot = -1;
            return free;
        }
        void resize(quint32 size)
        {
            SymbolEntry* old = d_entries;
            const quint32 oldSize = old ? d_mask + 1 : 0;
            d_entries = static_cast<SymbolEntry*>(std::calloc(size, sizeof(SymbolEntry)));
            Q_CHECK_PTR(d_entries);
            d_mask = size - 1;
            for (quint32 i = 0; i < oldSize; i++) {
                if (old[i].read != d_read)
                    continue;
                quint32 j = indexOf(old[i].sym);
                while (d_entries[j].read == d_read)
                    j = (j + 1) & d_mask;
                d_entries[j] = old[i];
            }
            std::free(old);
        }
        SymbolEntry* d_entries = nullptr;
        quint32 d_mask = 0;
        quint32 d_used = 0;
        quint32 d_read = 0;
    };

    // This thread's table, made on its first read and freed when the thread ends.
    thread_local SymbolSlots* t_slots = nullptr;
    struct SymbolSlotsOwner
    {
        ~SymbolSlotsOwner()
        {
            delete t_slots;
            t_slots = nullptr;
        }
    };
    SymbolSlots& threadSymbolSlots()
    {
        if (Q_LIKELY(t_slots))
            return *t_slots;
        static thread_local SymbolSlotsOwner s_owner;
        t_slots = new SymbolSlots;
        return *t_slots;
    }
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

// One run of read(): the lists still open, the elements read into them, the occurrences
// met, and the steps a token leads to. readElement and readList of a recursive reader are
// element(), openList() and closeList() here; deliver() puts what they give into its list
// and record() notes its occurrence and property.
class Reader::ReadRun
{
public:
    ReadRun(Reader& reader, Lexer& lex, List* top)
        : d_reader(reader), d_lex(lex), d_top(top), d_symbols(threadSymbolSlots())
    {
        d_symbols.startRead();
    }
    // The forms into the top list; false on an error.
    bool readForms();
    // The forms read into the top list, once no list is open any more.
    void fillTop();
    // The occurrences grouped by atom into the reader's arrays, each group in reading order.
    void groupOccurrences();

private:
    Q_DISABLE_COPY(ReadRun)
    // What a list's head makes of the list's other elements, found once when the head is read.
    enum HeadKind : quint8 { AssignsSecond = 1, PutProps = 2, PutProp = 4 };
    // A value read and not yet delivered, with the position and length of its first token.
    struct Element
    {
        Value value;
        RowCol pos;
        quint16 len = 0;
        SymbolEntry* atom = nullptr; // the symbol of an atom
    };

    void openList(const Lexer::Lexeme& t);
    bool closeList(const Lexer::Lexeme& t, Element& e, bool& pending);
    bool element(const Lexer::Lexeme& t, Element& e);
    bool deliver(Element& e);
    void record(const Value* elements, int n, const Value* outerHead, const Element& e, Frame& f);
    void addRef(SymbolEntry& e, RowCol pos, quint8 kind, quint16 len);
    static Value atomic(const Lexer::Lexeme& t);
    void fillList(Frame& f);
    bool fail(const QString& message);

    Reader& d_reader;
    Lexer& d_lex;
    List* d_top;
    // Occurrences are collected in reading order, each with the slot of its atom in this
    // read, which the thread's table of symbols gives without a lookup by name.
    SymbolSlots& d_symbols;
    RawStack<Occurrence> d_occurrences;
    RawStack<const char*> d_slotAtoms;
    RawStack<int> d_slotCounts;
    // The open lists, innermost last; nesting depth costs heap, never call stack.
    RawStack<Frame> d_stack;    // a Frame's value moves bytewise like any Value
    ElementStack d_values;      // the elements of the open lists and where each began
};

bool Reader::ReadRun::readForms()
{
    const Lexer::Lexeme* t = nullptr;
    bool pending = false; // t is a "]" that closed an inner list and must close the next one too
    for (;;) {
        if (!pending)
            t = &d_lex.nextLexeme();
        pending = false;
        const quint16 type = t->type;
        Element e;
        if (d_stack.isEmpty() || (type != Token::Invalid && type != Token::EoF
                                  && type != Token::Rpar && type != Token::Rbrack)) {
            // a value is expected
            if (d_stack.isEmpty() && type == Token::EoF)
                break;
            d_reader.d_errorPos = t->pos;
            if (type == Token::Lpar || type == Token::Lbrack) {
                if (d_stack.size() >= maxDepth)
                    return fail(QStringLiteral("nesting too deep"));
                openList(*t);
                continue;
            }
            if (!element(*t, e))
                return false;
        } else if (!closeList(*t, e, pending)) {
            return false;
        }
        if (!deliver(e))
            break;
    }
    return d_reader.d_error.isEmpty();
}

// A list opened by the token t: elements read from here on go into it.
inline void Reader::ReadRun::openList(const Lexer::Lexeme& t)
{
    List* outer = d_stack.isEmpty() ? d_top : d_stack.last().list.getList();
    const quint8 ctx = d_stack.isEmpty() ? quint8(NoContext) : d_stack.last().running;
    d_stack.append(Frame { Value(new List(outer)), d_values.size, t.pos, t.len, t.type == Token::Lbrack, ctx,
                           NoContext, 0 });
}

// The innermost open list ended by the token t (a closing bracket, an error or the end of
// the input), made the element e; false on an error. A "]" that closes a list opened with
// "(" is 'pending': it closes the enclosing list too.
inline bool Reader::ReadRun::closeList(const Lexer::Lexeme& t, Element& e, bool& pending)
{
    Frame& f = d_stack.last();
    List* l = f.list.getList();
    fillList(f);
    if (t.type == Token::Invalid || t.type == Token::EoF) {
        // The end of the input closes nothing: the list is dropped, and as the forms still
        // open are lost, that is an error too.
        d_reader.d_error = t.type == Token::EoF ? QStringLiteral("end of file inside a list")
                                                : QString::fromLatin1(t.val);
        d_reader.d_errorPos = t.pos;
        f.list = Value();
    } else if (t.type == Token::Rpar) {
        l->end = t.pos;
        if (f.square) {
            d_reader.d_error = QStringLiteral("terminating '[' by ')'");
            d_reader.d_errorPos = t.pos;
            f.list = Value();
        }
    } else {
        if (!f.square)
            pending = true;
        l->end = t.pos;
    }
    e.value = std::move(f.list);
    e.pos = f.startPos;
    e.len = f.startLen;
    d_stack.removeLast();
    if (d_reader.d_error.isEmpty())
        return true;
    e.value.clear();
    return fail(d_reader.d_error);
}

// The value of a token that is no list: false for a lexical error or a stray bracket.
inline bool Reader::ReadRun::element(const Lexer::Lexeme& t, Element& e)
{
    switch (t.type) {
    case Token::Invalid:
        return fail(QString::fromLatin1(t.val));
    case Token::Rpar:
        return fail(QStringLiteral("unexpected token ')'"));
    case Token::Rbrack:
        return fail(QStringLiteral("unexpected token ']'"));
    case Token::Atom:
        e.atom = &d_symbols.find(t.atom);
        e.value = Value(e.atom->data);
        break;
    default:
        e.value = atomic(t);
        break;
    }
    e.pos = t.pos;
    e.len = t.len;
    return true;
}

// Puts the element into the innermost open list, or the top list, and records it; false when
// it ends the reading (NIL, STOP or a dropped list at top level).
inline bool Reader::ReadRun::deliver(Element& e)
{
    if (d_stack.isEmpty()) {
        if (e.value.type() == Value::Nil)
            return false;
        if (e.value.type() == Value::Atom) {
            const char* a = e.value.getAtom();
            if (a == d_reader.d_nil || a == d_reader.d_stop)
                return false;
            addRef(*e.atom, e.pos, Ref::Use, e.len);
        }
        // the forms wait at the bottom of the value stack until the reading ends
        d_values.push(std::move(e.value), e.pos);
        return true;
    }
    Frame& f = d_stack.last();
    d_values.push(std::move(e.value), e.pos);
    const Value* outerHead = nullptr;
    const int outerBase = d_stack.size() == 1 ? 0 : d_stack.at(d_stack.size() - 2).base;
    if (outerBase < f.base)
        outerHead = &d_values.v[outerBase];
    record(d_values.v + f.base, d_values.size - f.base, outerHead, e, f);
    return true;
}

// Records the occurrence and the property that elements[n - 1], the element e just added to
// the list of frame f, gives; outerHead is the enclosing list's first element.
inline void Reader::ReadRun::record(const Value* elements, int n, const Value* outerHead, const Element& e, Frame& f)
{
    const Value& v = elements[n - 1];
    if (v.type() == Value::Atom) {
        const Reader& r = d_reader;
        quint8 kind = Ref::Use;
        if (n == 1) {
            const char* a = v.getAtom();
            if (a == r.d_prog)
                f.running = ProgContext;
            else if (a == r.d_lambda || a == r.d_nlambda)
                f.running = LambdaContext;
            if (a == r.d_putprops)
                f.head = AssignsSecond | PutProps;
            else if (a == r.d_putprop)
                f.head = AssignsSecond | PutProp;
            else if (a == r.d_set || a == r.d_setq || a == r.d_setqq || a == r.d_rpaq || a == r.d_rpaqq)
                f.head = AssignsSecond;
        }
        if (f.received == ProgContext)
            kind = Ref::Local;
        else if (f.received == LambdaContext)
            kind = Ref::Param;
        else if (n == 1)
            kind = (outerHead && outerHead->getAtom() == r.d_defineq) ? Ref::Func : Ref::Call;
        else if (n == 2 && (f.head & AssignsSecond))
            kind = Ref::Lhs;
        addRef(*e.atom, e.pos, kind, e.len);
    }
    if (f.head & (PutProps | PutProp)) {
        if (n == 4)
            d_reader.d_props[elements[1].getAtom()][elements[2].getAtom()] = elements[3];
        else if (n >= 6 && n % 2 == 0 && (f.head & PutProps))
            d_reader.d_props[elements[1].getAtom()][elements[n - 2].getAtom()] = v;
    }
}

inline void Reader::ReadRun::addRef(SymbolEntry& e, RowCol pos, quint8 kind, quint16 len)
{
    if (e.slot < 0) {
        e.slot = d_slotAtoms.size();
        d_slotAtoms.append(static_cast<const char*>(e.data));
        d_slotCounts.append(0);
    }
    d_slotCounts[e.slot]++;
    // stored field by field: a temporary would be written in parts and read back whole
    Occurrence& o = d_occurrences.appendUninitialized();
    o.slot = e.slot;
    o.ref.pos = pos;
    o.ref.kind = kind;
    o.ref.len = len;
}

// The value of an atomic token other than an atom.
Reader::Value Reader::ReadRun::atomic(const Lexer::Lexeme& t)
{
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
}

// Moves the innermost open list's elements into it.
inline void Reader::ReadRun::fillList(Frame& f)
{
    List* l = f.list.getList();
    const int n = d_values.size - f.base;
    if (n == 0)
        return;
    // the values move: their counts stay, the stack forgets them
    l->adopt(d_values.v + f.base, d_values.pos + f.base, n);
    d_values.size = f.base;
}

void Reader::ReadRun::fillTop()
{
    LISP_ASSERT(d_stack.isEmpty());
    if (d_values.size > 0)
        d_top->adopt(d_values.v, d_values.pos, d_values.size);
    d_values.size = 0;
}

// Ends the reading with the error 'message' at the error position. The open lists are filled
// and released innermost first, so that lists they held which live on (as property values)
// learn that their enclosing list is gone.
bool Reader::ReadRun::fail(const QString& message)
{
    d_reader.d_error = message;
    while (!d_stack.isEmpty()) {
        fillList(d_stack.last());
        d_stack.removeLast();
    }
    return false;
}

void Reader::ReadRun::groupOccurrences()
{
    // Sized exactly: resize() alone would round each capacity up to a power of two.
    const int atoms = d_slotAtoms.size();
    d_reader.d_refAtoms.reserve(atoms);
    d_reader.d_refAtoms.resize(atoms);
    d_reader.d_refStart.reserve(atoms + 1);
    d_reader.d_refStart.resize(atoms + 1);
    int at = 0;
    for (int i = 0; i < atoms; i++) {
        d_reader.d_refAtoms[i] = d_slotAtoms.at(i);
        d_reader.d_refStart[i] = at;
        at += d_slotCounts.at(i);
    }
    d_reader.d_refStart[atoms] = at;
    d_reader.d_refs.reserve(at);
    d_reader.d_refs.resize(at);
    Ref* refs = d_reader.d_refs.data();
    for (int i = 0; i < atoms; i++)
        d_slotCounts[i] = d_reader.d_refStart.at(i); // from here on where the next one goes
    for (const Occurrence& o : d_occurrences)
        refs[d_slotCounts[o.slot]++] = o.ref;
    d_reader.d_xrefMade = false;
}

bool Reader::read(QIODevice* in, const QString& path, Syntax syntax)
{
    beginRead();
    Lexer lex;
    lex.setSyntax(syntax);
    if (!lex.setStream(in, path)) {
        d_error = QStringLiteral("cannot open file");
        return false;
    }
    return readFrom(lex);
}

bool Reader::read(const QByteArray& bytes, const QString& path, Syntax syntax)
{
    beginRead();
    Lexer lex;
    lex.setSyntax(syntax);
    lex.setStream(bytes, path);
    return readFrom(lex);
}

void Reader::beginRead()
{
    List* top = new List();
    d_top = Value(top);
    d_error.clear();
    d_errorPos = RowCol();
    // freed, not just emptied, so that the next read sizes them anew
    d_refAtoms = QVector<const char*>();
    d_refStart = QVector<int>();
    d_refs = QVector<Ref>();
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
}

bool Reader::readFrom(Lexer& lex)
{
    List* const top = d_top.getList();
    ReadRun run(*this, lex, top);
    const bool ok = run.readForms();
    run.fillTop();
    run.groupOccurrences();
    return ok;
}
