// The lexer and the process's symbol table.
//
// What the lexer delivers, and what every fast path must keep. The reference is reading
// the input one character at a time with get(); the paths that work on the buffer directly
// (skipBlanksInBuffer, takeTokenInBuffer, lexComment, the runs taken by takeRun) must end in
// exactly the state that reading would have left:
// - The last delivered character (d_lastChar) is what get() delivered last: white space or a
//   printable character, never a dropped byte; a CR is delivered as a line feed, and a
//   dropped byte right after "%" as a space. It is 0 at the start of an input. Whether a
//   dropped byte stands for a space depends on it, so it is carried across tokens and
//   across refills of the buffer.
// - Characters pushed back (ungetChar) are delivered ones, and between two tokens always a
//   delimiter: the one that ended the token read, a line feed coming back as a space. Only a
//   number that turns out to be an atom pushes back its own characters, which are read again
//   at once. While any character is pushed back, nothing reads the buffer directly.
// - A fast path takes a whole token or changes nothing: it sets the token, the position and
//   offset after it and the last delivered character as get() and ungetChar() would have,
//   or it leaves the lexer untouched for the character-by-character reading.
// Every lexer test and every data file is also read through a device that delivers one byte
// per read, where only the reference applies, and the two must agree.
#include "LispLexer.h"
#include "LispAssert.h"

#include <QFile>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64)) && !defined(LISP_NO_VECTOR_CODE)
#include <emmintrin.h>
#define LISP_LEXER_SIMD 1
#endif

using namespace Lisp;

namespace
{
    // Character classes of the raw input bytes; everything not listed is dropped.
    enum CharClass : quint8 { Drop = 0, Space, NewLine, Delim, Digit, Other };

    struct ClassTable
    {
        quint8 c[256];
        constexpr ClassTable() : c()
        {
            for (int i = 32; i < 127; i++)
                c[i] = Other;
            for (int i = '0'; i <= '9'; i++)
                c[i] = Digit;
            c[int(' ')] = c[int('\t')] = c[int('\v')] = c[int('\f')] = Space;
            c[int('\n')] = c[int('\r')] = NewLine;
            c[int('(')] = c[int(')')] = c[int('[')] = c[int(']')] = c[int('"')] = Delim;
        }
    };
    constexpr ClassTable s_class;

    // Characters that a comment, a string or an atom takes without looking at them: printable
    // or blank but not a line end, the escape, the quote or (for comments and atoms) a bracket.
    struct RunTable
    {
        bool c[256];
        constexpr RunTable(const char* stops, bool blanks) : c()
        {
            for (int i = 32; i < 127; i++)
                c[i] = true;
            c[int(' ')] = c[int('\t')] = c[int('\v')] = c[int('\f')] = blanks;
            for (const char* p = stops; *p; ++p)
                c[quint8(*p)] = false;
        }
    };
    constexpr RunTable s_commentRun("%\"()[]", true);
    constexpr RunTable s_stringRun("%\"", true);
    constexpr RunTable s_atomRun("%\"()[] ", false);
    // The same where a header names the readtable: "#" may begin a character atom; in
    // Common Lisp files "\" escapes, "%" is plain, bars and ";" matter.
    constexpr RunTable s_commentRunFile("%\"()[]#", true);
    constexpr RunTable s_commentRunCL("\\\"()#|", true);
    constexpr RunTable s_stringRunCL("\\\"", true);
    // "%" is plain there, but a byte dropped after it still stands for a space, as decode
    // shows it: atoms stop at it so that get() sees what follows.
    constexpr RunTable s_atomRunCL("\\\"() |;%", false);
    // A ";" comment takes the rest of the line; a "#|" comment looks only at bars and "#".
    constexpr RunTable s_lineRun("", true);
    constexpr RunTable s_blockRun("|#", true);

    // The run tables of each syntax, in the order of Lisp::Syntax.
    struct SyntaxTables
    {
        const bool* atom;
        const bool* string;
        const bool* comment;
    };
    const SyntaxTables s_tables[] = {
        { s_atomRun.c, s_stringRun.c, s_commentRun.c },
        { s_atomRun.c, s_stringRun.c, s_commentRunFile.c },
        { s_atomRunCL.c, s_stringRunCL.c, s_commentRunCL.c },
    };
    inline const SyntaxTables& tablesOf(Syntax s) { return s_tables[int(s)]; }

    // What ends an atom in Common Lisp files: white space, parentheses, the quote and ";".
    struct AtomEndTable
    {
        bool c[256];
        constexpr AtomEndTable() : c()
        {
            c[int(' ')] = c[int('\t')] = c[int('\v')] = c[int('\f')] = c[int('\n')] = c[int('\r')] = true;
            c[int('(')] = c[int(')')] = c[int('"')] = c[int(';')] = true;
        }
    };
    constexpr AtomEndTable s_atomEndCL;

    // What a token's first character lets the lexer take straight from the buffer.
    enum StartKind : quint8 { StartOther = 0, StartAtom, StartSign, StartDigit, StartQuote,
                              // in the order of the token types
                              StartLpar, StartRpar, StartLbrack, StartRbrack };
    struct StartTable
    {
        quint8 c[256];
        constexpr StartTable() : c()
        {
            for (int i = 33; i < 127; i++)
                c[i] = StartAtom;
            for (int i = '0'; i <= '9'; i++)
                c[i] = StartDigit;
            // signs and the dot may begin numbers, the escape changes the name
            c[int('+')] = c[int('-')] = c[int('.')] = StartSign;
            c[int('%')] = StartOther;
            c[int('"')] = StartQuote;
            c[int('(')] = StartLpar;
            c[int(')')] = StartRpar;
            c[int('[')] = StartLbrack;
            c[int(']')] = StartRbrack;
        }
    };
    constexpr StartTable s_start;

    inline quint8 classOf(char ch) { return s_class.c[quint8(ch)]; }
    inline bool isSpace(char ch) { const quint8 k = classOf(ch); return k == Space || k == NewLine; }
    inline bool isDelimiter(char ch) { const quint8 k = classOf(ch); return k == Space || k == NewLine || k == Delim; }
    inline bool isDigit(char ch) { return classOf(ch) == Digit; }
    inline bool isLower(char ch) { return ch >= 'a' && ch <= 'z'; }
    inline char upper(char ch) { return isLower(ch) ? char(ch - 0x20) : ch; }

    // Whether the character after "(*" keeps the list a comment: one that ends an atom
    // (white space, a parenthesis, a bracket, the quote), a digit (the position comments of the
    // generated view, "(*12:5)") or the end of the input. "(*PACKAGE* ...)" is a list.
    inline bool keepsComment(quint8 k) { return k == Space || k == NewLine || k == Delim || k == Digit; }

    // The same for the bytes from p[i]: 1 for a comment, 0 for a list, -1 when the buffer ends
    // before a delivered character shows it.
    inline int starOpensCommentIn(const char* p, int i, int end)
    {
        for (; i < end; i++) {
            const quint8 k = classOf(p[i]);
            if (k != Drop)
                return keepsComment(k) ? 1 : 0;
        }
        return -1;
    }

    // After a CR at p[i - 1]: passes the LF of a CR LF pair, which ends the same line. False
    // when the buffer ends first, so that the caller leaves the pair to get().
    inline bool passLineFeed(const char* p, int& i, int end)
    {
        if (i >= end)
            return false;
        if (p[i] == '\n')
            i++;
        return true;
    }

#ifdef LISP_LEXER_SIMD
    // Sixteen input bytes at a time, each test giving one bit per byte.
    inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    inline quint32 bits(__m128i m) { return quint32(_mm_movemask_epi8(m)); }
    inline __m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

    // Bytes that skipping white space passes over: everything but 33 to 126, which as signed
    // bytes is below 33 (128 to 255 are negative) or 127.
    inline __m128i skippable(__m128i v) { return _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(33)), eq(v, 127)); }
    // Of those, the blanks and line ends (9 to 13 and the space) are delivered, the rest dropped.
    inline __m128i delivered(__m128i v)
    {
        return _mm_or_si128(eq(v, ' '), _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)),
                                                      _mm_cmplt_epi8(v, _mm_set1_epi8(14))));
    }
    inline __m128i lineEnds(__m128i v) { return _mm_or_si128(eq(v, '\n'), eq(v, '\r')); }
    // The bytes 32 to 126.
    inline __m128i printable(__m128i v) { return _mm_andnot_si128(eq(v, 127), _mm_cmpgt_epi8(v, _mm_set1_epi8(31))); }
    // Characters an atom takes as they stand: 33 to 126 but the escape, the quote and brackets,
    // and in Common Lisp files also "\", the bar and ";".
    inline quint32 atomBits(__m128i v, bool cl)
    {
        const __m128i printable = _mm_andnot_si128(eq(v, 127), _mm_cmpgt_epi8(v, _mm_set1_epi8(32)));
        __m128i stops = _mm_or_si128(_mm_or_si128(eq(v, '%'), eq(v, '"')),
                                     _mm_or_si128(eq(_mm_or_si128(v, _mm_set1_epi8(1)), ')'),
                                                  _mm_or_si128(eq(v, '['), eq(v, ']'))));
        if (cl)
            stops = _mm_or_si128(stops, _mm_or_si128(_mm_or_si128(eq(v, '\\'), eq(v, '|')), eq(v, ';')));
        return bits(_mm_andnot_si128(stops, printable));
    }

    // The letters a to z turned into capitals, every other byte as it is.
    inline __m128i upcase(__m128i v)
    {
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
        return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
    }

    // The bits set in each 16-bit half of x, as (high << 16) | low; no popcnt in baseline x86-64.
    inline quint32 countHalves(quint32 x)
    {
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0Fu;
        x = x + (x >> 8);
        return x & 0x001F001Fu;
    }

    // A name of up to 16 bytes zero-padded to a full vector.
    alignas(16) const quint8 s_keepFirst[32] = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
    inline __m128i firstBytes(__m128i v, int n)
    {
        return _mm_and_si128(v, load16(reinterpret_cast<const char*>(s_keepFirst) + 16 - n));
    }

    // Names of up to 16 bytes seen recently, each zero-padded in one vector: a hit costs one
    // load and one comparison, and no hash of the name as the symbol table needs it.
    enum { ShortBits = 13 };
    struct ShortEntry
    {
        __m128i name;
        void* sym;
        quint64 len;
    };

    // The symbol of the name in 'key' (len bytes, the rest zero); 'miss' finds it in the table.
    template <typename Miss>
    inline void* findShort(ShortEntry* cache, __m128i key, int len, Miss miss)
    {
        const quint64 lo = quint64(_mm_cvtsi128_si64(key));
        const quint64 hi = quint64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key)));
        ShortEntry& e = cache[((lo ^ (hi * 0xBF58476D1CE4E5B9ull)) * 0x9E3779B97F4A7C15ull) >> (64 - ShortBits)];
        if (e.len == quint64(len) && bits(_mm_cmpeq_epi8(e.name, key)) == 0xffff)
            return e.sym;
        void* sym = miss();
        e.name = key;
        e.len = quint64(len);
        e.sym = sym;
        return sym;
    }

    // The same for names of 17 to 32 bytes, in two vectors, one entry to a cache line.
    enum { LongBits = 12 };
    struct alignas(64) LongEntry
    {
        __m128i head;
        __m128i tail;
        void* sym;
        quint64 len;
    };

    template <typename Miss>
    inline void* findLong(LongEntry* cache, __m128i head, __m128i tail, int len, Miss miss)
    {
        const quint64 lo = quint64(_mm_cvtsi128_si64(head)) ^ quint64(_mm_cvtsi128_si64(tail));
        const quint64 hi = quint64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(head, head)))
                ^ quint64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(tail, tail)));
        LongEntry& e = cache[((lo ^ (hi * 0xBF58476D1CE4E5B9ull) ^ quint64(len)) * 0x9E3779B97F4A7C15ull) >> (64 - LongBits)];
        if (e.len == quint64(len)
                && bits(_mm_and_si128(_mm_cmpeq_epi8(e.head, head), _mm_cmpeq_epi8(e.tail, tail))) == 0xffff)
            return e.sym;
        void* sym = miss();
        e.head = head;
        e.tail = tail;
        e.len = quint64(len);
        e.sym = sym;
        return sym;
    }
#else
    // A direct-mapped cache in front of the table for names seen recently. Short names are
    // kept in the entry itself, so a hit costs one memory access where the table costs three.
    enum { CacheSize = 8192, CachedName = 22 };
    struct CacheEntry
    {
        char name[CachedName];
        quint8 len;
        void* sym;
    };
#endif
}

inline bool Lexer::isAtomEnd(char ch) const
{
    return d_syntax == Syntax::CommonLisp ? s_atomEndCL.c[quint8(ch)] : isDelimiter(ch);
}

// The caches in front of the symbol table, one set per thread: each thread that lexes fills
// and reads only its own, so they need no lock. Zeroed memory is an empty cache, since no
// name has the length 0.
struct Lexer::NameCache
{
#ifdef LISP_LEXER_SIMD
    ShortEntry shortNames[1 << ShortBits];
    LongEntry longNames[1 << LongBits];
#else
    CacheEntry entries[CacheSize];
#endif
};

namespace
{
    // Frees a thread's caches when the thread ends.
    struct NameCacheOwner
    {
        void* cache = nullptr;
        ~NameCacheOwner();
    };
    // Constant-initialised, so reading it costs no call; set on the thread's first use.
    thread_local void* t_nameCache = nullptr;
}

NameCacheOwner::~NameCacheOwner()
{
    t_nameCache = nullptr;
    std::free(cache);
}

Lexer::NameCache* Lexer::threadNameCache()
{
    if (Q_LIKELY(t_nameCache))
        return static_cast<NameCache*>(t_nameCache);
    static thread_local NameCacheOwner s_owner;
    void* p = std::calloc(1, sizeof(NameCache) + alignof(NameCache));
    Q_CHECK_PTR(p);
    s_owner.cache = p;
    // calloc's memory is aligned for plain types only; the entries want their cache lines
    const quintptr a = (quintptr(p) + alignof(NameCache) - 1) & ~quintptr(alignof(NameCache) - 1);
    t_nameCache = reinterpret_cast<void*>(a);
    return static_cast<NameCache*>(t_nameCache);
}

// One shard of the symbol table: open addressing over (hash, length, symbol). The symbols
// and their names live in large blocks that never move and are never freed, so the values
// may point at the names. The table is split by the hash's top bits into shards with a lock
// each, so that threads reading files at the same time seldom wait for each other; a name
// has one shard, so it still has one symbol in the process.
struct Lexer::SymbolTable
{
    enum { ShardBits = 5, Shards = 1 << ShardBits };
    std::mutex lock; // guards everything below
    struct Slot
    {
        quint32 hash;
        quint32 len;
        Symbol* sym; // null for a free slot
    };
    // A symbol as it lies in a block: the symbol, then the header of its name's bytes, then
    // the bytes and a zero. The header is marked static, as that of a literal is: copies of
    // the name share it without touching a reference count, and none of them frees it.
    struct Entry
    {
        Symbol sym;
        QByteArrayData header;
    };
    enum { BlockSize = 16 * 1024, Align = alignof(Entry) };

    Slot* entries = nullptr;
    quint32 mask = 0;
    quint32 count = 0;
    struct Block
    {
        char* begin;
        size_t used; // the entries lie one after the other from 'begin'
    };
    QVector<Block> blocks;
    int current = -1; // the block the next entries go into

    SymbolTable() { resize(1u << 9); }

    void resize(quint32 size)
    {
        Slot* old = entries;
        const quint32 oldSize = old ? mask + 1 : 0;
        entries = new Slot[size]();
        mask = size - 1;
        for (quint32 i = 0; i < oldSize; i++) {
            if (!old[i].sym)
                continue;
            quint32 j = old[i].hash & mask;
            while (entries[j].sym)
                j = (j + 1) & mask;
            entries[j] = old[i];
        }
        delete[] old;
    }

    // Room for 'bytes' (a multiple of Align) that stays where it is; a name too long for the
    // blocks gets a block of its own.
    char* allocate(size_t bytes)
    {
        if (bytes > BlockSize / 4) {
            char* own = static_cast<char*>(::operator new(bytes));
            blocks.append(Block { own, bytes });
            return own;
        }
        if (current < 0 || BlockSize - blocks.at(current).used < bytes) {
            blocks.append(Block { static_cast<char*>(::operator new(BlockSize)), 0 });
            current = blocks.size() - 1;
        }
        Block& b = blocks[current];
        char* at = b.begin + b.used;
        b.used += bytes;
        return at;
    }

    // The bytes an entry with a name of 'len' bytes takes in its block.
    static size_t entryBytes(int len)
    {
        return (sizeof(Entry) + size_t(len) + 1 + Align - 1) & ~size_t(Align - 1);
    }

    // Calls 'visit' with every symbol, block by block in the order of memory.
    template <typename Visit>
    void forEachSymbol(Visit visit) const
    {
        for (const Block& b : blocks) {
            for (size_t at = 0; at < b.used;) {
                const Entry* e = reinterpret_cast<const Entry*>(b.begin + at);
                visit(e->sym);
                at += entryBytes(e->header.size);
            }
        }
    }

    Symbol* add(const char* name, int len)
    {
        Entry* e = new (allocate(entryBytes(len))) Entry;
        char* chars = reinterpret_cast<char*>(e + 1);
        std::memcpy(chars, name, size_t(len));
        chars[len] = 0;
        e->header.ref.atomic.storeRelaxed(-1);
        e->header.size = len;
        e->header.alloc = 0;
        e->header.capacityReserved = 0;
        e->header.offset = chars - reinterpret_cast<char*>(&e->header);
        e->sym.name = QByteArray(QByteArrayDataPtr { &e->header });
        e->sym.data = e->sym.name.constData();
        return &e->sym;
    }

    // The length goes into the hash; names are read a word at a time, short ones in one go.
    static quint32 hash(const char* p, int len)
    {
        auto read8 = [](const char* q) { quint64 w; std::memcpy(&w, q, 8); return w; };
        auto read4 = [](const char* q) { quint32 w; std::memcpy(&w, q, 4); return quint64(w); };
        const quint64 k = 0x9E3779B97F4A7C15ull;
        quint64 h = quint64(len) * k;
        quint64 w;
        if (len >= 8) {
            const char* end = p + len;
            while (end - p > 8) {
                h = (h ^ read8(p)) * k;
                h ^= h >> 29;
                p += 8;
            }
            w = read8(end - 8);
        } else if (len >= 4) {
            w = (read4(p) << 32) | read4(p + len - 4);
        } else {
            w = (quint64(quint8(p[0])) << 16) | (quint64(quint8(p[len >> 1])) << 8) | quint8(p[len - 1]);
        }
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        h *= 0x94D049BB133111EBull;
        return quint32(h >> 32);
    }
};

namespace
{
    // Symbols made so far in all shards, which numbers them in the order they were made.
    std::atomic<quint32> s_symbolsMade(0);
}

// The shards, made on first use and never freed: values point into them.
Lexer::SymbolTable* Lexer::symbolShards()
{
    static SymbolTable* const s_shards = new SymbolTable[SymbolTable::Shards];
    return s_shards;
}

Lexer::Lexer(QObject* parent)
    : QObject(parent), d_in(nullptr), d_ownsIn(false), d_data(nullptr), d_off(0), d_end(0),
      d_row(0), d_col(0), d_names(threadNameCache()), d_ignoreComments(true), d_fragMode(false),
      d_syntax(Syntax::Interlisp), d_escape('%'), d_openBlocks(0), d_lastChar(0)
{
}

void Lexer::setSyntax(Syntax s)
{
    d_syntax = s;
    d_escape = s == Syntax::CommonLisp ? '\\' : '%';
}

Lexer::~Lexer()
{
}

void Lexer::resetInput()
{
    // a new input starts without a character before it, so bytes dropped at its start go
    d_lastChar = 0;
    // the caches of the thread that reads from here on
    d_names = threadNameCache();
    if (d_ownsIn)
        delete d_in;
    d_in = nullptr;
    d_ownsIn = false;
    d_buf.clear();
    d_data = nullptr;
    d_off = d_end = 0;
    d_pushBack.clear();
}

bool Lexer::setStream(QIODevice* in, const QString& sourcePath)
{
    resetInput();
    d_row = 1;
    d_col = 1;
    d_sourcePath = sourcePath;
    if (in) {
        d_in = in;
        return true;
    }
    QFile* f = new QFile(sourcePath, this);
    if (!f->open(QIODevice::ReadOnly)) {
        delete f;
        return false;
    }
    d_in = f;
    d_ownsIn = true;
    return true;
}

void Lexer::setStream(const QByteArray& code, const QString& sourcePath)
{
    resetInput();
    d_buf = code;
    d_data = d_buf.constData();
    d_end = d_buf.size();
    d_row = 1;
    d_col = 1;
    d_sourcePath = sourcePath;
}

// Appends what the device has to the unread bytes; false at its end. A device the lexer
// opened itself is released there, the bytes already buffered stay.
bool Lexer::fill()
{
    if (!d_in)
        return false;
    QByteArray more;
    if (d_in->isReadable())
        more = d_in->readAll();
    if (more.isEmpty()) {
        if (d_ownsIn) {
            delete d_in;
            d_in = nullptr;
            d_ownsIn = false;
        }
        return false;
    }
    if (d_off < d_end)
        d_buf = d_buf.mid(d_off) + more;
    else
        d_buf = more;
    d_data = d_buf.constData();
    d_off = 0;
    d_end = d_buf.size();
    return true;
}

inline char Lexer::get()
{
    for (;;) {
        char ch;
        if (!d_pushBack.isEmpty()) {
            ch = d_pushBack.last();
            d_pushBack.removeLast();
        } else if (d_off < d_end) {
            ch = d_data[d_off++];
        } else if (!fill()) {
            return 0;
        } else {
            continue;
        }
        switch (classOf(ch)) {
        case Drop:
            if (d_lastChar == '%') {
                // stands for the dropped byte, so it takes its column like any character;
                // further dropped bytes go, as in the decoded text the viewer shows
                d_col++;
                d_lastChar = ' ';
                return ' ';
            }
            continue;
        case NewLine:
            // CR LF is one line end; pushed-back characters never hold a CR
            if (ch == '\r' && (d_off < d_end || fill()) && d_data[d_off] == '\n')
                d_off++;
            d_row++;
            d_col = 1;
            d_lastChar = '\n';
            return '\n';
        default:
            d_col++;
            d_lastChar = ch;
            return ch;
        }
    }
}

void Lexer::ungetChar(char ch)
{
    if (ch == 0)
        return;
    LISP_ASSERT_X(classOf(ch) != Drop, "Lexer::ungetChar", "only delivered characters are pushed back");
    if (d_col > 0)
        d_col--;
    // a line feed comes back as a space: the row stays, re-reading brings the column back
    d_pushBack.append(ch == '\n' ? ' ' : ch);
}

void Lexer::ungetChars(const char* text, int len)
{
    for (int i = len - 1; i >= 0; i--)
        ungetChar(text[i]);
}

// Consumes from the buffer the run of characters that 'table' admits, exactly as get() would
// deliver them one by one; 'start' points at them. Nothing is taken while characters are
// pushed back.
inline int Lexer::takeRun(const bool* table, const char*& start)
{
    if (!d_pushBack.isEmpty())
        return 0;
    const char* p = d_data;
    int off = d_off;
    const int end = d_end;
    while (off < end && table[quint8(p[off])])
        off++;
    const int n = off - d_off;
    if (n > 0) {
        start = p + d_off;
        d_col += quint32(n);
        d_lastChar = p[off - 1];
        d_off = off;
    }
    return n;
}

// The i-th byte ahead as the input holds it (pushed-back characters first), or -1.
int Lexer::peekByte(int i)
{
    if (i < d_pushBack.size())
        return quint8(d_pushBack[d_pushBack.size() - 1 - i]);
    i -= d_pushBack.size();
    while (d_off + i >= d_end) {
        if (!fill())
            return -1;
    }
    return quint8(d_data[d_off + i]);
}

inline void Lexer::set(quint16 type, int len)
{
    d_lx.type = type;
    d_lx.len = quint16(qMin(len, 0xffff));
    d_lx.pos = d_startPos;
    d_lx.atom = nullptr;
    // isNull() is a call; the null array is the shared empty block
    if (d_lx.val.data_ptr() != QArrayData::sharedNull())
        d_lx.val = QByteArray();
    d_lx.text = nullptr;
}

void Lexer::setText(quint16 type, int len)
{
    set(type, len);
    d_lx.val = QByteArray(d_text.constData(), d_text.size());
}

void Lexer::setError(int len, const char* message)
{
    set(Token::Invalid, len);
    d_lx.val = QByteArray(message);
}

Token Lexer::toToken() const
{
    Token t(d_lx.type, d_lx.pos, d_lx.atom ? d_lx.atom->name
                                           : d_lx.text ? QByteArray(d_lx.text, d_lx.textLen) : d_lx.val);
    t.len = d_lx.len;
    t.sourcePath = d_sourcePath;
    return t;
}

Token Lexer::nextToken()
{
    if (!d_tokenPushBack.isEmpty())
        return d_tokenPushBack.takeLast();
    do
        lex();
    while (d_lx.type == Token::Comment && d_ignoreComments);
    return toToken();
}

const Lexer::Lexeme& Lexer::nextLexemeRest()
{
    if (!d_tokenPushBack.isEmpty()) {
        const Token t = d_tokenPushBack.takeLast();
        d_lx.type = t.type;
        d_lx.len = t.len;
        d_lx.pos = t.pos;
        d_lx.atom = t.type == Token::Atom ? intern(d_names, t.val.constData(), t.val.size()) : nullptr;
        d_lx.val = t.type == Token::Atom ? QByteArray() : t.val;
        d_lx.text = nullptr;
        return d_lx;
    }
    do
        lex();
    while (d_lx.type == Token::Comment && d_ignoreComments);
    return d_lx;
}

void Lexer::unget(const Token& t)
{
    d_tokenPushBack.append(t);
}

void Lexer::lex()
{
    // White space is skipped; the token starts where its first character was read. While no
    // character is pushed back the buffer is read directly, with the state in registers;
    // what that cannot take whole is read character by character.
    if (d_pushBack.isEmpty()) {
        quint32 row = d_row, col = d_col;
        char last = d_lastChar;
        const int off = skipBlanksInBuffer(d_off, row, col, last);
        if (off < d_end && takeTokenInBuffer(off, row, col))
            return;
        d_off = off;
        d_row = row;
        d_col = col;
        d_lastChar = last;
    }
    lexByCharacter();
}

// Passes over the white space and the dropped bytes from 'off' in the buffer, exactly as
// get() would deliver them, and gives where the next token's first character lies (the end
// of the buffer when it runs out first). 'last' follows the last character passed over; the
// token's own first character is left to the step that takes the token.
Q_ALWAYS_INLINE int Lexer::skipBlanksInBuffer(int off, quint32& row, quint32& col, char& last) const
{
    const char* p = d_data;
    const int end = d_end;
#ifdef LISP_LEXER_SIMD
    // Sixteen bytes at a time; a run of plain spaces, the most common, needs no counting.
    // A byte dropped right after an escape stands for a space: that case is left to the
    // loop below.
    if (last != '%') {
        // one byte beyond the vector shows whether a CR at its end is followed by its LF
        while (off + 16 < end) {
            const __m128i v = load16(p + off);
            const int n = __builtin_ctz(~bits(skippable(v))); // 16 when all are passed over
            const quint32 run = (1u << n) - 1;
            quint32 drop = 0;
            if (Q_LIKELY((run & ~bits(eq(v, ' '))) == 0)) {
                col += quint32(n); // spaces only, mostly one
            } else {
                // the LF of a CR LF pair takes neither a line nor a column
                const quint32 cr = bits(eq(v, '\r'));
                const quint32 pairs = bits(eq(v, '\n')) & (cr << 1);
                const quint32 nl = bits(lineEnds(v)) & ~pairs & run;
                drop = (~bits(delivered(v)) | pairs) & run;
                // the columns restart after the last line end, and dropped bytes take none
                const int from = 31 - __builtin_clz((nl << 1) | 1);
                const quint32 counts = countHalves(nl | ((drop >> from) << 16));
                row += counts & 0xffff;
                col = (nl ? 1 : col) + quint32(n - from) - (counts >> 16);
            }
            off += n;
            if (n < 16)
                return off; // the token's first character becomes the last one read
            if (p[off - 1] == '\r' && p[off] == '\n')
                off++; // the line end goes on into the next vector
            const quint32 kept = ~drop & 0xffff;
            if (kept) {
                const char b = p[off - 16 + 31 - __builtin_clz(kept)];
                last = b == '\r' ? '\n' : b;
            }
        }
    }
#endif
    while (off < end) {
        const char c = p[off];
        if (c == ' ') {
            // indentation comes in long runs of spaces
            while (off + 8 <= end && std::memcmp(p + off, "        ", 8) == 0) {
                off += 8;
                col += 8;
            }
            last = ' ';
            if (off < end && p[off] == ' ') {
                col++;
                off++;
            }
            continue;
        }
        const quint8 k = classOf(c);
        if (k == Space) {
            col++;
            last = c;
        } else if (k == NewLine) {
            if (c == '\r') {
                if (off + 1 >= end)
                    break; // whether its LF follows is for get() to find out
                if (p[off + 1] == '\n')
                    off++;
            }
            row++;
            col = 1;
            last = '\n';
        } else if (k == Drop) {
            if (last == '%') {
                col++; // read as a space, still white space
                last = ' ';
            }
        } else {
            break;
        }
        off++;
    }
    return off;
}

// The token whose first character is at 'off', at (row, col), taken from the buffer as it
// stands when it ends inside the buffer and needs no escapes: exactly what reading it
// character by character and pushing the delimiter back would give. False, having changed
// nothing, when the token is left to the character-by-character reading.
Q_ALWAYS_INLINE bool Lexer::takeTokenInBuffer(int off, quint32 row, quint32 col)
{
    const char* p = d_data;
    const int end = d_end;
    const char c = p[off];
    quint8 k = s_start.c[quint8(c)];
    if (k == StartSign && off + 1 < end && !isDigit(p[off + 1]) && (c == '.' || p[off + 1] != '.'))
        k = StartAtom; // a sign or dot that does not begin a number
    const bool cl = d_syntax == Syntax::CommonLisp;
    if (Q_UNLIKELY(d_syntax != Syntax::Interlisp)
            && ((k == StartAtom && startsSpecially(off)) || (cl && (k == StartLbrack || k == StartRbrack))))
        k = StartOther;
    const SyntaxTables& tables = tablesOf(d_syntax);
    int q = off + 1;
    // brackets first, by far the most frequent tokens after names
    bool bracket = k > StartLpar;
    if (k == StartLpar && q < end) {
        if (p[q] != '*') {
            bracket = true;
        } else {
            const int comment = starOpensCommentIn(p, q + 1, end);
            if (comment < 0)
                return false;
            bracket = comment == 0;
        }
    }
    if (bracket) {
        d_startPos.setRowCol(row, col);
        d_off = q;
        d_row = row;
        d_col = col + 1;
        d_lastChar = c;
        set(quint16(Token::Lpar + (k - StartLpar)), 1);
        return true;
    }
    int next = q; // where reading goes on
    quint16 type = Token::Invalid;
    char after = c; // the last character read, the one that comes back
    // An atom or integer ends at a delimiter, which is read and comes back; bytes that
    // are dropped before it are passed over.
    auto endsAtDelimiter = [&](int at) {
        if (at >= end)
            return false;
        quint8 k = classOf(p[at]);
        while (Q_UNLIKELY(k == Drop)) {
            if (++at >= end)
                return false;
            k = classOf(p[at]);
        }
        if (quint8(k - Space) > Delim - Space || (cl && (p[at] == '[' || p[at] == ']')))
            return false;
        next = at;
        after = p[at] == '\r' ? '\n' : p[at];
        return true;
    };
    // The token of n characters from 'off' is read: the lexer goes on at 'next'.
    auto take = [&](quint16 type, int n) {
        d_startPos.setRowCol(row, col);
        d_off = next;
        d_row = row;
        d_col = col + quint32(n);
        d_lastChar = after;
        set(type, n);
    };
    switch (k) {
    case StartAtom:
#ifdef LISP_LEXER_SIMD
        if (off + 16 <= end) {
            // the name's end and the name itself from one vector
            const __m128i v = load16(p + off);
            const quint32 stop = ~atomBits(v, cl) & 0xffff;
            if (stop) {
                const int n = __builtin_ctz(stop);
                if (!endsAtDelimiter(off + n))
                    break;
                take(Token::Atom, n);
                const char* name = p + off;
                __m128i key = firstBytes(v, n);
                alignas(16) char folded[16];
                if (cl) {
                    // a Common Lisp reader takes the name in capitals
                    key = upcase(key);
                    _mm_store_si128(reinterpret_cast<__m128i*>(folded), key);
                    name = folded;
                }
                d_lx.atom = static_cast<Symbol*>(findShort(d_names->shortNames, key, n, [name, n] {
                    return static_cast<void*>(lookup(name, n, SymbolTable::hash(name, n)));
                }));
                return true;
            }
            if (off + 32 <= end) {
                const __m128i tail = load16(p + off + 16);
                const quint32 stop2 = ~atomBits(tail, cl) & 0xffff;
                if (stop2 && !(stop2 & 1)) { // 17 to 31 bytes
                    const int n = 16 + __builtin_ctz(stop2);
                    if (!endsAtDelimiter(off + n))
                        break;
                    take(Token::Atom, n);
                    const char* name = p + off;
                    __m128i head = v;
                    __m128i rest = firstBytes(tail, n - 16);
                    alignas(16) char folded[32];
                    if (cl) {
                        head = upcase(head);
                        rest = upcase(rest);
                        _mm_store_si128(reinterpret_cast<__m128i*>(folded), head);
                        _mm_store_si128(reinterpret_cast<__m128i*>(folded + 16), rest);
                        name = folded;
                    }
                    d_lx.atom = static_cast<Symbol*>(findLong(d_names->longNames, head, rest, n, [name, n] {
                        return static_cast<void*>(lookup(name, n, SymbolTable::hash(name, n)));
                    }));
                    return true;
                }
            }
            q = off + 16;
        }
#endif
        while (q < end && tables.atom[quint8(p[q])])
            q++;
        if (endsAtDelimiter(q))
            type = Token::Atom;
        break;
    case StartDigit:
#ifdef LISP_LEXER_SIMD
        if (off + 16 <= end) {
            const __m128i v = load16(p + off);
            const quint32 digits = bits(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
            q = off + __builtin_ctz(~digits);
        }
#endif
        while (q < end && isDigit(p[q]))
            q++;
        if (endsAtDelimiter(q))
            type = Token::Integer;
        break;
    case StartQuote:
        if (d_fragMode)
            break;
#ifdef LISP_LEXER_SIMD
        while (q + 16 <= end) {
            const __m128i v = load16(p + q);
            const int m = __builtin_ctz(~bits(_mm_andnot_si128(_mm_or_si128(eq(v, d_escape), eq(v, '"')), printable(v))));
            q += m;
            if (m < 16)
                break;
        }
#endif
        while (q < end && tables.string[quint8(p[q])])
            q++;
        if (q < end && p[q] == '"') {
            type = Token::String;
            q++;
            next = q;
            after = '"';
        }
        break;
    case StartLpar:
        if (q < end && !d_fragMode && lexComment(off, row, col))
            return true;
        break;
    default:
        break;
    }
    if (type != Token::Invalid) {
        const int n = q - off;
        take(type, n);
        if (type == Token::Atom) {
            d_lx.atom = cl ? internFolded(p + off, n) : intern(d_names, p + off, n);
        } else if (type == Token::Integer) {
            d_lx.text = p + off;
            d_lx.textLen = n;
        } else if (type == Token::String) {
            d_lx.val = QByteArray(p + off, n);
        }
        return true;
    }
    return false;
}

// A token read character by character with get(), the reference that the steps taking
// tokens from the buffer follow; white space before it is skipped first.
void Lexer::lexByCharacter()
{
    char ch;
    for (;;) {
        const quint32 row = d_row, col = d_col;
        ch = get();
        if (ch == 0 || !isSpace(ch)) {
            d_startPos.setRowCol(row, col);
            break;
        }
    }
    if (ch == 0)
        return set(Token::EoF, 0);
    if (d_syntax == Syntax::CommonLisp && lexCommonLispStart(ch))
        return;
    if (isDigit(ch))
        return readNumber(ch);
    if (ch == '+' || ch == '-' || ch == '.') {
        const int b0 = peekByte(0);
        if (b0 >= 0 && isDigit(char(b0)))
            return readNumber(ch);
        if (ch != '.' && b0 == '.') {
            const int b1 = peekByte(1);
            if (b1 >= 0 && isDigit(char(b1)))
                return readNumber(ch);
        }
        return readAtom(ch);
    }
    if (ch == '"') {
        if (d_fragMode)
            return set(Token::StringStart, 1);
        return readString();
    }
    switch (ch) {
    case '(':
        if (peekByte(0) == '*' && starOpensComment()) {
            get();
            if (d_fragMode)
                return set(Token::CommentStart, 2);
            return readComment();
        }
        return set(Token::Lpar, 1);
    case ')':
        return set(Token::Rpar, 1);
    case '[':
        return set(Token::Lbrack, 1);
    case ']':
        return set(Token::Rbrack, 1);
    default:
        return readAtom(ch);
    }
}

// Whether the "*" that peekByte(0) shows after a "(" makes the list a comment.
bool Lexer::starOpensComment()
{
    for (int i = 1;; i++) {
        const int b = peekByte(i);
        if (b < 0)
            return true;
        const quint8 k = classOf(char(b));
        if (k != Drop)
            return keepsComment(k);
    }
}

// Whether the token at 'off' needs more than a plain name's rules, in a file whose header
// names its readtable: a character atom, and in Common Lisp files escapes, bars and comments.
bool Lexer::startsSpecially(int off) const
{
    const char c = d_data[off];
    const bool cl = d_syntax == Syntax::CommonLisp;
    if (c == '#')
        return off + 1 >= d_end || d_data[off + 1] == '\\' || (cl && d_data[off + 1] == '|');
    return cl && (c == '\\' || c == '|' || c == ';');
}

void Lexer::readAtom(char first)
{
    const bool plainStart = first != 0 && first != d_escape
            && !(d_syntax == Syntax::CommonLisp && first == '|')
            && !(d_syntax != Syntax::Interlisp && first == '#');
    if (plainStart && d_pushBack.isEmpty() && d_off > 0 && d_data[d_off - 1] == first) {
        // a name without escapes that ends at a delimiter is taken from the buffer as it stands
        const bool* run = tablesOf(d_syntax).atom;
        int off = d_off;
        while (off < d_end && run[quint8(d_data[off])])
            off++;
        if (off < d_end && isDelimiter(d_data[off])) {
            const int n = off - d_off + 1;
            const char* name = d_data + d_off - 1;
            d_col += n - 1;
            // as if the delimiter had been read and pushed back
            d_lastChar = d_data[off] == '\r' ? '\n' : d_data[off];
            d_off = off;
            set(Token::Atom, n);
            d_lx.atom = d_syntax == Syntax::CommonLisp ? internFolded(name, n) : intern(d_names, name, n);
            return;
        }
    }
    d_text.clear();
    int escapes = 0;
    char ch = first ? first : get();
    const bool bars = d_syntax == Syntax::CommonLisp;
    // A Common Lisp reader takes the letters of a name in capitals, but those escaped or
    // between bars; a character atom keeps its text.
    bool fold = bars;
    if (ch == '#' && d_syntax != Syntax::Interlisp && peekByte(0) == '\\') {
        readCharacterName();
        ch = get();
        fold = false;
    }
    while (ch != 0) {
        if (ch == d_escape) {
            escapes++;
            ch = get();
            if (ch == 0)
                break;
            d_text.append(ch);
            ch = get();
            continue;
        } else if (bars && ch == '|') {
            if (!readBarRun(&escapes) && !d_fragMode)
                return setError(d_text.size() + escapes, "unterminated atom");
            ch = get();
            continue;
        } else if (isAtomEnd(ch)) {
            ungetChar(ch);
            break;
        }
        d_text.append(fold ? upper(ch) : ch);
        ch = get();
    }
    set(Token::Atom, d_text.size() + escapes);
    d_lx.atom = intern(d_names, d_text.constData(), d_text.size());
}

// "#" has been read and "\\" is next: both go into the name, and the character after them
// as it stands, unless it is a line end or the end of the input.
void Lexer::readCharacterName()
{
    d_text.append('#');
    d_text.append(get());
    const char ch = get();
    if (ch == '\n')
        ungetChar(ch);
    else if (ch != 0)
        d_text.append(ch);
}

// The opening bar has been read: the characters up to the closing one go into the name as
// they stand, but for the escape. Both bars count as escapes. False at the end of input.
bool Lexer::readBarRun(int* escapes)
{
    ++*escapes;
    for (;;) {
        char ch = get();
        if (ch == 0)
            return false;
        if (ch == '|') {
            ++*escapes;
            return true;
        }
        if (ch == d_escape) {
            ++*escapes;
            ch = get();
            if (ch == 0)
                return false;
        }
        d_text.append(ch);
    }
}

// In Common Lisp files: ";" begins a comment to the end of the line, "#|" one that runs to
// its "|#" and may nest, a bracket begins an atom. False, having read nothing more, for any
// other start.
bool Lexer::lexCommonLispStart(char first)
{
    if (first == '[' || first == ']') {
        readAtom(first);
        return true;
    }
    if (first == ';') {
        readLineComment();
        return true;
    }
    if (first != '#' || peekByte(0) != '|')
        return false;
    get();
    d_text.clear();
    d_text.append('#');
    d_text.append('|');
    int depth = 1;
    const bool closed = readBlockChars(&depth);
    d_openBlocks = depth;
    if (!closed && !d_fragMode)
        setError(d_text.size(), "unterminated comment");
    else
        setText(Token::Comment, d_text.size());
    return true;
}

void Lexer::readLineComment()
{
    // the ";" has been read; the line end stays for the next token
    d_openBlocks = 0;
    d_text.clear();
    d_text.append(';');
    for (;;) {
        const char* run = nullptr;
        const int n = takeRun(s_lineRun.c, run);
        if (n > 0)
            d_text.append(run, n);
        const char ch = get();
        if (ch == 0)
            break;
        if (ch == '\n') {
            ungetChar(ch);
            break;
        }
        d_text.append(ch);
    }
    setText(Token::Comment, d_text.size());
}

// Appends the characters of a "#|" comment, 'depth' levels deep, to d_text up to and
// including the "|#" that closes it; false at the end of input, 'depth' then tells the
// levels still open.
bool Lexer::readBlockChars(int* depth)
{
    for (;;) {
        const char* run = nullptr;
        const int n = takeRun(s_blockRun.c, run);
        if (n > 0)
            d_text.append(run, n);
        const char ch = get();
        if (ch == 0)
            return false;
        d_text.append(ch);
        if ((ch == '|' && peekByte(0) == '#') || (ch == '#' && peekByte(0) == '|')) {
            d_text.append(get());
            *depth += ch == '#' ? 1 : -1;
            if (*depth == 0)
                return true;
        }
    }
}

Token Lexer::readBlockCommentRest(int* depth)
{
    d_text.clear();
    readBlockChars(depth);
    d_openBlocks = *depth;
    setText(Token::Comment, d_text.size());
    return toToken();
}

void Lexer::readNumber(char first)
{
    d_text.clear();
    d_text.append(first);
    int state;
    if (first == '+' || first == '-' || (first >= '0' && first <= '7'))
        state = 2;
    else if (first == '.')
        state = 3;
    else
        state = 1;
    for (;;) {
        const char ch = get();
        if (ch != 0)
            d_text.append(ch);
        switch (state) {
        case 1:
        case 2:
            if (ch == 'Q') {
                if (state == 1)
                    return setError(d_text.size(), "invalid decimal number");
                bool ok = false;
                QByteArray(d_text.constData(), d_text.size() - 1).toLongLong(&ok, 8);
                if (!ok)
                    return setError(d_text.size(), "invalid octal number");
                return setText(Token::Integer, d_text.size());
            }
            if (ch == '.')
                state = 3;
            else if (ch == 'E')
                state = 4;
            else if (isAtomEnd(ch)) {
                d_text.removeLast();
                ungetChar(ch);
                return setText(Token::Integer, d_text.size());
            } else if (!isDigit(ch))
                goto asAtom;
            break;
        case 3:
        case 5:
            if (state == 3 && ch == 'E')
                state = 4;
            else if (isAtomEnd(ch)) {
                d_text.removeLast();
                ungetChar(ch);
                setText(Token::Float, d_text.size());
                bool ok = false;
                d_lx.val.toDouble(&ok);
                if (!ok)
                    setError(d_text.size(), "invalid float");
                return;
            } else if (!isDigit(ch))
                goto asAtom;
            break;
        case 4:
            if (ch == '+' || ch == '-' || isDigit(ch))
                state = 5;
            else
                return setError(d_text.size(), "invalid exponent");
            break;
        }
    }
asAtom:
    // not a number after all: everything read is read again as an atom
    {
        const QByteArray text(d_text.constData(), d_text.size());
        ungetChars(text.constData(), text.size());
    }
    readAtom(0);
}

// Appends string characters to d_text up to and including the next unescaped double quote,
// or up to the end of input; counts the escapes and tells whether the quote was found.
bool Lexer::readStringChars(int* escapes)
{
    for (;;) {
        const char* run = nullptr;
        const int n = takeRun(tablesOf(d_syntax).string, run);
        if (n > 0)
            d_text.append(run, n);
        char ch = get();
        if (ch == 0)
            return false;
        if (ch == d_escape) {
            ++*escapes;
            ch = get();
            if (ch == 0)
                return false;
            d_text.append(ch);
            continue;
        }
        d_text.append(ch);
        if (ch == '"')
            return true;
    }
}

void Lexer::readString()
{
    // the opening quote has been read
    d_text.clear();
    d_text.append('"');
    int escapes = 0;
    const bool closed = readStringChars(&escapes);
    const int len = d_text.size() + escapes;
    if (!closed)
        return setError(len, "unterminated string");
    setText(Token::String, len);
}

Token Lexer::readStringRest(bool* closed)
{
    d_text.clear();
    int escapes = 0;
    const bool found = readStringChars(&escapes);
    if (closed)
        *closed = found;
    setText(Token::String, d_text.size() + escapes);
    return toToken();
}

// A comment that ends inside the buffer, read from it as readComment() would read it, the
// "(*" at 'start'. Bytes that need nothing but counting are passed over in blocks. Gives false,
// having changed nothing, where readComment() has to do it: at the end of the buffer, for an
// error, for a character atom, or when the text is wanted and differs from the bytes that
// hold it.
bool Lexer::lexComment(int start, quint32 row, quint32 col)
{
    const char* p = d_data;
    const int end = d_end;
    const bool* run = tablesOf(d_syntax).comment;
    const bool bars = d_syntax == Syntax::CommonLisp;
    const bool chars = d_syntax != Syntax::Interlisp;
    int i = start + 2;
    quint32 line = row;
    quint32 column = col + 2;
    int size = 2;
    int escapes = 0;
    int depth = 0;
    bool inString = false;
    bool inBar = false;
    bool raw = true; // the text is the bytes as they stand
    char last = '*';
    QVarLengthArray<int, 16> saved;
    for (;;) {
#ifdef LISP_LEXER_SIMD
        // "#" and the bar stop the run only where they mean something; elsewhere the quote,
        // a stop anyway, stands in for them
        const __m128i esc = _mm_set1_epi8(d_escape);
        const __m128i hash = _mm_set1_epi8(chars ? '#' : '"');
        const __m128i bar = _mm_set1_epi8(bars ? '|' : '"');
        while (i + 16 <= end) {
            const __m128i v = load16(p + i);
            const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, esc), eq(v, '"')),
                                                            _mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, bar))),
                                               _mm_or_si128(eq(_mm_or_si128(v, _mm_set1_epi8(1)), ')'),
                                                            _mm_or_si128(eq(v, '['), eq(v, ']'))));
            const int n = __builtin_ctz(~bits(_mm_andnot_si128(stops, printable(v))));
            i += n;
            column += quint32(n);
            size += n;
            if (n < 16) {
                if (n > 0)
                    last = p[i - 1];
                break;
            }
            last = p[i - 1];
        }
#endif
        while (i < end && run[quint8(p[i])]) {
            last = p[i++];
            column++;
            size++;
        }
        if (i >= end)
            return false;
        char ch = p[i++];
        const quint8 k = classOf(ch);
        if (k == Drop) {
            raw = false;
            if (last == '%') {
                // after an escaped "%" it stands for a space
                column++;
                size++;
                last = ' ';
            }
            continue;
        }
        if (k == NewLine) {
            raw = raw && ch == '\n';
            if (ch == '\r' && !passLineFeed(p, i, end))
                return false;
            line++;
            column = 1;
            last = '\n';
            size++;
            continue;
        }
        if (ch == d_escape) {
            escapes++;
            column++;
            raw = false;
            if (i >= end)
                return false;
            ch = p[i++];
            const quint8 e = classOf(ch);
            if (e == Drop) {
                // stands for a space; dropped bytes after it go
                column++;
                last = ' ';
            } else if (e == NewLine) {
                if (ch == '\r' && !passLineFeed(p, i, end))
                    return false;
                line++;
                column = 1;
                last = '\n';
            } else {
                column++;
                last = ch;
            }
            size++;
            continue;
        }
        if (chars && ch == '#' && (i >= end || p[i] == '\\'))
            return false;
        column++;
        last = ch;
        size++;
        if (ch == '"') {
            if (!inBar)
                inString = !inString;
        } else if (bars && ch == '|') {
            if (!inString)
                inBar = !inBar;
        } else if (!inString && !inBar) {
            if (ch == '(') {
                depth++;
            } else if (bars) {
                // brackets are plain characters in Common Lisp files
                if (ch == ')') {
                    if (depth == 0)
                        break;
                    depth--;
                }
            } else if (ch == '[') {
                saved.append(depth);
                depth++;
            } else if (ch == ']') {
                if (saved.isEmpty()) {
                    // the "]" stays for the enclosing lists, the text ends in ")" instead
                    if (!d_ignoreComments)
                        return false;
                    i--;
                    column--;
                    break;
                }
                depth = saved.last();
                saved.removeLast();
            } else if (ch == ')') {
                if (depth == 0) {
                    if (!saved.isEmpty())
                        return false;
                    break;
                }
                depth--;
            }
        }
    }
    if (!d_ignoreComments && !raw)
        return false;
    d_startPos.setRowCol(row, col);
    d_row = line;
    d_off = i;
    d_col = column;
    d_lastChar = last;
    set(Token::Comment, size + escapes);
    if (!d_ignoreComments)
        d_lx.val = QByteArray(p + start, i - start);
    return true;
}

void Lexer::readComment()
{
    // "(*" has been read; brackets nest, strings hide brackets, the escape takes one character.
    // Where the header names the readtable a character atom takes its character as it stands,
    // and in Common Lisp files bars hide brackets as strings do.
    // The text is only collected when comments are handed out; its length is always counted.
    const bool keep = !d_ignoreComments;
    const bool* run = tablesOf(d_syntax).comment;
    const bool bars = d_syntax == Syntax::CommonLisp;
    const bool chars = d_syntax != Syntax::Interlisp;
    d_text.clear();
    d_text.append('(');
    d_text.append('*');
    int size = 2;
    int escapes = 0;
    int depth = 0;
    bool inString = false;
    bool inBar = false;
    char last = '*';
    QVarLengthArray<int, 32> saved;
    for (;;) {
        const char* runStart = nullptr;
        const int n = takeRun(run, runStart);
        if (n > 0) {
            if (keep)
                d_text.append(runStart, n);
            size += n;
            last = runStart[n - 1];
        }
        char ch = get();
        if (ch == 0)
            return setError(size + escapes, "unterminated comment");
        if (ch == d_escape) {
            escapes++;
            ch = get();
            if (ch == 0)
                return setError(size + escapes, "unterminated comment");
        } else if (chars && ch == '#' && !inString && !inBar && (last == '*' || isAtomEnd(last))
                   && peekByte(0) == '\\') {
            // a character atom: "#\\" and the character after it, which is no bracket
            if (keep) {
                d_text.append('#');
                d_text.append(get());
            } else {
                get();
            }
            size += 2;
            ch = get();
            if (ch == 0)
                return setError(size + escapes, "unterminated comment");
        } else if (ch == '"') {
            if (!inBar)
                inString = !inString;
        } else if (bars && ch == '|') {
            if (!inString)
                inBar = !inBar;
        } else if (!inString && !inBar) {
            if (ch == '(') {
                depth++;
            } else if (bars && ch != ')') {
                // brackets are plain characters in Common Lisp files
            } else if (ch == '[') {
                saved.append(depth);
                depth++;
            } else if (ch == ']') {
                if (saved.isEmpty()) {
                    // left for the enclosing lists to close as a super-bracket
                    ungetChar(ch);
                    ch = ')';
                    if (keep)
                        d_text.append(ch);
                    size++;
                    break;
                }
                depth = saved.last();
                saved.removeLast();
            } else if (ch == ')') {
                if (depth == 0) {
                    if (keep)
                        d_text.append(ch);
                    size++;
                    if (!saved.isEmpty())
                        return setError(size + escapes, "unterminated bracket in comment");
                    break;
                }
                depth--;
            }
        }
        if (keep)
            d_text.append(ch);
        size++;
        last = ch;
    }
    if (keep)
        setText(Token::Comment, size + escapes);
    else
        set(Token::Comment, size + escapes);
}



namespace
{
    // Equality of two names of the same length len > 0, a word at a time and inline: most
    // names are short, and a library call per token costs more than the comparison.
    inline bool sameName(const char* a, const char* b, int len)
    {
        auto read8 = [](const char* q) { quint64 w; std::memcpy(&w, q, 8); return w; };
        auto read4 = [](const char* q) { quint32 w; std::memcpy(&w, q, 4); return w; };
        if (len >= 8) {
            for (int i = 0; i + 8 < len; i += 8) {
                if (read8(a + i) != read8(b + i))
                    return false;
            }
            return read8(a + len - 8) == read8(b + len - 8);
        }
        if (len >= 4)
            return read4(a) == read4(b) && read4(a + len - 4) == read4(b + len - 4);
        return a[0] == b[0] && a[len >> 1] == b[len >> 1] && a[len - 1] == b[len - 1];
    }
}

namespace
{
    // The symbol of the empty name, made once: an empty name as getSymbol gives it.
    Lexer::Symbol* emptySymbol()
    {
        static Lexer::Symbol* const s_empty = [] {
            Lexer::Symbol* sym = new Lexer::Symbol;
            sym->data = sym->name.constData();
            return sym;
        }();
        return s_empty;
    }
}

// The symbol of the name with its letters in capitals, as a Common Lisp reader takes it.
Lexer::Symbol* Lexer::internFolded(const char* name, int len)
{
    int i = 0;
    while (i < len && !isLower(name[i]))
        i++;
    if (i == len)
        return intern(d_names, name, len);
    QVarLengthArray<char, 256> folded(len);
    std::memcpy(folded.data(), name, size_t(i));
    for (; i < len; i++)
        folded[i] = upper(name[i]);
    return intern(d_names, folded.constData(), len);
}

Lexer::Symbol* Lexer::intern(const char* name, int len)
{
    return intern(threadNameCache(), name, len);
}

// The symbol for name[0..len), inserted if new; no allocation for known names.
Lexer::Symbol* Lexer::intern(NameCache* cache, const char* name, int len)
{
    if (len <= 0)
        return emptySymbol();
#ifdef LISP_LEXER_SIMD
    if (len <= 16) {
        alignas(16) char padded[16] = {};
        std::memcpy(padded, name, size_t(len));
        return static_cast<Symbol*>(findShort(cache->shortNames, _mm_load_si128(reinterpret_cast<const __m128i*>(padded)), len, [name, len] {
            return static_cast<void*>(lookup(name, len, SymbolTable::hash(name, len)));
        }));
    }
    if (len <= 32) {
        alignas(16) char padded[32] = {};
        std::memcpy(padded, name, size_t(len));
        return static_cast<Symbol*>(findLong(cache->longNames, _mm_load_si128(reinterpret_cast<const __m128i*>(padded)),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(padded + 16)), len, [name, len] {
            return static_cast<void*>(lookup(name, len, SymbolTable::hash(name, len)));
        }));
    }
    return lookup(name, len, SymbolTable::hash(name, len));
#else
    const quint32 h = SymbolTable::hash(name, len);
    CacheEntry* cached = nullptr;
    if (len <= CachedName) {
        cached = &cache->entries[(h >> 19) & (CacheSize - 1)];
        if (cached->len == len && sameName(cached->name, name, len))
            return static_cast<Symbol*>(cached->sym);
    }
    Symbol* sym = lookup(name, len, h);
    if (cached) {
        std::memcpy(cached->name, name, size_t(len));
        cached->len = quint8(len);
        cached->sym = sym;
    }
    return sym;
#endif
}

Lexer::Symbol* Lexer::lookup(const char* name, int len, quint32 h)
{
    SymbolTable& t = symbolShards()[h >> (32 - SymbolTable::ShardBits)];
    const std::lock_guard<std::mutex> guard(t.lock);
    quint32 i = h & t.mask;
    for (;;) {
        const SymbolTable::Slot& slot = t.entries[i];
        if (!slot.sym)
            break;
        if (slot.hash == h && slot.len == quint32(len) && sameName(slot.sym->data, name, len))
            return slot.sym;
        i = (i + 1) & t.mask;
    }
    Symbol* sym = t.add(name, len);
    sym->order = s_symbolsMade.fetch_add(1, std::memory_order_relaxed);
    SymbolTable::Slot& slot = t.entries[i];
    slot.hash = h;
    slot.len = quint32(len);
    slot.sym = sym;
    // at most three quarters full: the slots are small, and a probe compares the full hash
    // before it looks at a name
    if (++t.count * 4 > (t.mask + 1) * 3)
        t.resize((t.mask + 1) * 2);
    return sym;
}

QByteArray Lexer::getSymbol(const QByteArray& name)
{
    if (name.isEmpty())
        return QByteArray();
    return intern(name.constData(), name.size())->name;
}

QByteArrayList Lexer::getAllSymbols()
{
    // In the order the symbols were made, each put in its place by its number; a symbol made
    // by another thread meanwhile may leave a gap, which is closed at the end.
    QByteArrayList all;
    all.reserve(int(s_symbolsMade.load(std::memory_order_relaxed)));
    SymbolTable* shards = symbolShards();
    for (int s = 0; s < SymbolTable::Shards; s++) {
        SymbolTable& t = shards[s];
        const std::lock_guard<std::mutex> guard(t.lock);
        // the symbols in the order of memory, not of the slots, as their numbers are read
        t.forEachSymbol([&all](const Symbol& sym) {
            while (all.size() <= int(sym.order))
                all.append(QByteArray());
            all[int(sym.order)] = sym.name;
        });
    }
    all.removeAll(QByteArray());
    return all;
}

bool Lexer::isBreakChar(char ch)
{
    return isDelimiter(ch);
}
