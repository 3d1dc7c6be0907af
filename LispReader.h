#ifndef LISPREADER_H
#define LISPREADER_H

#include "LispRowCol.h"
#include "LispAssert.h"
#include "LispSyntax.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <cstring>

class QIODevice;
class QTextStream;

namespace Lisp
{
    class Lexer;

    // Reads one Interlisp source into values: the file's forms, the atom occurrences with
    // their roles, and the properties that PUTPROPS and PUTPROP forms set.
    class Reader
    {
    public:
        class List;
        class String;
        template <typename T> class Array;

        // One 64-bit word in the bit pattern of a double: a float, an integer, Nil, or a
        // tagged pointer to a string, a list or an interned atom name.
        class Value
        {
        public:
            enum Type { Float, Integer, Nil, String_, List_, Atom };
            static const quint64 int_mask = 0x3FFFFFFFFFFFFull;
            static const quint64 pointer_mask = 0xFFFFFFFFFFFFull;

            Value() : v(nil_bits) {}
            Value(double d);
            Value(qint64 i);
            Value(int i) : Value(qint64(i)) {}
            Value(const char* name);
            Value(List* l);
            Value(String* s);
            Value(const Value& rhs) : v(rhs.v) { retain(); }
            Value(Value&& rhs) noexcept : v(rhs.v) { rhs.v = nil_bits; }
            ~Value() { release(); }
            Value& operator=(const Value& rhs);
            Value& operator=(Value&& rhs) noexcept;
            void clear();

            Type type() const;
            double getFloat() const;
            qint64 getInteger() const;
            String* getString() const;
            List* getList() const;
            const char* getAtom() const;
            int atomLength(bool withEscapes = false) const;

            QByteArray toString(bool all = false) const;
            void print(QTextStream& out, int level = 0) const;

        private:
            friend class Reader;
            static const quint64 nil_bits = 0xFFF9000000000000ull;
            static const quint64 string_tag = 0xFFFAull;
            static const quint64 list_tag = 0xFFFBull;
            static const quint64 atom_tag = 0xFFFCull;
            void retain() const;
            void release();
            static void destroy(List* l);
            static const char s_noAtom[1]; // what getAtom() gives for non-atoms
            quint64 v;
        };

        class String
        {
        public:
            int refCount;
            QByteArray str;
            explicit String(const QByteArray& s = QByteArray()) : refCount(0), str(s) {}
        private:
            Q_DISABLE_COPY(String)
        };

        // A list's elements or their positions: a view of the list's element block, which holds
        // the count, the values, then the positions, made once in the reader's pool when the
        // list closes. A project has hundreds of thousands of lists, most of them short: one
        // block of the exact size each costs less than two that grow.
        struct alignas(quint64) ElementBlock
        {
            int size;
            int spare;
            // followed by Value[size], then RowCol[size]
        };

        template <typename T>
        class Array
        {
        public:
            Array() = default;

            int size() const { return d_block ? d_block->size : 0; }
            bool isEmpty() const { return !d_block; } // there is a block only for elements
            const T& at(int i) const { LISP_ASSERT(i >= 0 && i < size()); return data()[i]; }
            const T& operator[](int i) const { return at(i); }
            const T& first() const { return at(0); }
            const T& last() const { return at(size() - 1); }
            const T* constData() const { return data(); }
            const T* begin() const { return data(); }
            const T* end() const { return data() + size(); }
            QVector<T> toVector() const { return QVector<T>(begin(), end()); }

        private:
            Q_DISABLE_COPY(Array)
            friend class List;
            const T* data() const;
            const ElementBlock* d_block = nullptr;
        };

        class List
        {
        public:
            int refCount;
            RowCol end;
            List* outer;                    // the enclosing list, not owned
            Array<Value> elements;
            Array<RowCol> elementPositions; // where each element's first token began

            explicit List(List* o = nullptr) : refCount(0), outer(o) {}
            ~List();
            RowCol start() const;
            // Adds one element; for lists made by hand, as the reader makes each list's block
            // once, in its final size.
            void append(const Value& v, RowCol pos);
            // Lists come by the hundred thousand; they are carved from blocks and reused.
            static void* operator new(size_t size);
            static void operator delete(void* p);
        private:
            Q_DISABLE_COPY(List)
            friend class Reader;
            friend class Value;
            Value* values();
            // Takes the n values and positions given, moved bytewise; the list must be empty.
            void adopt(const Value* values, const RowCol* positions, int n);
            void setBlock(ElementBlock* b) { elements.d_block = elementPositions.d_block = b; }
            static size_t blockBytes(int n) { return sizeof(ElementBlock) + size_t(n) * (sizeof(Value) + sizeof(RowCol)); }
        };

        // One occurrence of an atom: 8 bytes, copied bytewise.
        struct Ref
        {
            enum Kind { Use, Call, Func, Param, Local, Lhs };
            RowCol pos;
            quint8 kind;
            quint16 len;
            Ref(RowCol p = RowCol(), quint8 k = Use, quint16 l = 0) : pos(p), kind(k), len(l) {}
        };

        typedef QHash<const char*, QList<Ref>> Xrefs;                   // atom -> occurrences
        typedef QHash<const char*, QHash<const char*, Value>> Props;   // atom -> name -> value

        // Lists nested deeper than this end the read with the error "nesting too deep", so
        // that no later stage (printing, marks, lookups) meets unbounded nesting.
        static const int maxDepth = 10000;

        Reader();
        ~Reader();

        // Reads the forms of 'in' with the lexical syntax of 'syntax' (see LispFileHeader
        // for the one a file's header names).
        bool read(QIODevice* in, const QString& path, Syntax syntax = Syntax::Interlisp);
        // The same from bytes in memory (shared, not copied).
        bool read(const QByteArray& bytes, const QString& path, Syntax syntax = Syntax::Interlisp);

        const Value& getTop() const { return d_top; }
        QString getError() const { return d_error; }
        RowCol getErrorPos() const { return d_errorPos; }
        const Xrefs& getXref() const;
        const Props& getProps() const { return d_props; }

        // The cross-references of getXref() as the read collected them, without a hash: the
        // atoms in the order of their first occurrence, each with its occurrences in reading
        // order. Whoever copies every list (the main window's index) takes them from here.
        int xrefAtomCount() const { return d_refAtoms.size(); }
        const char* xrefAtom(int i) const { return d_refAtoms.at(i); }
        const Ref* xrefRefs(int i, int* count) const;
        // A new list of the occurrences of atom i, made in one allocation.
        QList<Ref> xrefList(int i) const;
        static QList<Ref> makeRefList(const Ref* refs, int count);

        // While it lives, the lists and arrays this thread makes come from a pool of memory
        // of its own, so that threads read files side by side. Without one, a thread uses
        // the process's default pool, which one thread at a time may read with. What was
        // made may be released on another thread once this object is gone.
        class ThreadMemory
        {
        public:
            // 'alone' for a thread that reads while no other one does: a pool made for it
            // takes huge pages where the system gives them.
            explicit ThreadMemory(bool alone = false);
            ~ThreadMemory();
        private:
            Q_DISABLE_COPY(ThreadMemory)
            void* d_previous;
        };

        // Takes every pool that no thread holds now (ThreadMemory) and keeps it until the
        // hold is gone, so that values made in those pools can be released on another
        // thread while the threads that read meanwhile take pools of their own. Made on the
        // thread that hands the values over, before it reads again; the values handed over
        // must hold nothing made in the process's default pool, and no other value of the
        // held pools may be released while the hold lasts. Released on any thread.
        class MemoryHold
        {
        public:
            MemoryHold();
            ~MemoryHold();
        private:
            Q_DISABLE_COPY(MemoryHold)
            QVector<void*> d_pools;
        };

        // Blocks for arrays, from size classes that are reused: never freed to the system.
        static void* allocateBlock(size_t bytes);
        static void freeBlock(void* p, size_t bytes);

    private:
        Q_DISABLE_COPY(Reader)
        void beginRead();
        bool readFrom(Lexer& lex);
        enum Context : quint8 { NoContext, ProgContext, LambdaContext };
        struct Frame;
        struct ElementStack;
        class ReadRun;

        Value d_top;
        QString d_error;
        RowCol d_errorPos;
        QVector<const char*> d_refAtoms;
        QVector<int> d_refStart;  // d_refs[d_refStart[i] .. d_refStart[i + 1]) belong to atom i
        QVector<Ref> d_refs;
        mutable Xrefs d_xref;     // made from the above when first asked for
        mutable bool d_xrefMade;
        Props d_props;
        const char* d_stop;
        const char* d_nil;
        const char* d_defineq;
        const char* d_putprops;
        const char* d_putprop;
        const char* d_set;
        const char* d_setq;
        const char* d_setqq;
        const char* d_rpaq;
        const char* d_rpaqq;
        const char* d_prog;
        const char* d_lambda;
        const char* d_nlambda;
    };

    inline Reader::Value::Type Reader::Value::type() const
    {
        if ((v & 0x7FF8000000000000ull) != 0x7FF8000000000000ull)
            return Float;
        if (!(v >> 63))
            return Integer;
        const int t = int((v >> 48) & 7);
        LISP_ASSERT(t >= 1 && t <= 4);
        return Type(t + 1);
    }

    inline Reader::List* Reader::Value::getList() const
    {
        LISP_ASSERT(type() == List_);
        return reinterpret_cast<List*>(quintptr(v & pointer_mask));
    }

    inline Reader::String* Reader::Value::getString() const
    {
        LISP_ASSERT(type() == String_);
        return reinterpret_cast<String*>(quintptr(v & pointer_mask));
    }

    // Inline, as the reader moves and inspects values once per token.
    inline Reader::Value::Value(const char* name)
    {
        const quint64 u = quintptr(name);
        LISP_ASSERT(u <= pointer_mask);
        v = (atom_tag << 48) | u;
    }

    inline const char* Reader::Value::getAtom() const
    {
        if ((v >> 48) == atom_tag)
            return reinterpret_cast<const char*>(quintptr(v & pointer_mask));
        return s_noAtom;
    }

    inline Reader::Value& Reader::Value::operator=(Value&& rhs) noexcept
    {
        if (this != &rhs) {
            const quint64 nv = rhs.v;
            rhs.v = nil_bits;
            release();
            v = nv;
        }
        return *this;
    }

    inline void Reader::Value::retain() const
    {
        const quint64 tag = v >> 48;
        if (tag == list_tag)
            reinterpret_cast<List*>(quintptr(v & pointer_mask))->refCount++;
        else if (tag == string_tag)
            reinterpret_cast<String*>(quintptr(v & pointer_mask))->refCount++;
    }

    inline void Reader::Value::release()
    {
        const quint64 tag = v >> 48;
        if (tag == list_tag) {
            List* l = reinterpret_cast<List*>(quintptr(v & pointer_mask));
            v = nil_bits;
            if (--l->refCount == 0)
                destroy(l);
        } else if (tag == string_tag) {
            String* s = reinterpret_cast<String*>(quintptr(v & pointer_mask));
            v = nil_bits;
            if (--s->refCount == 0)
                delete s;
        } else {
            v = nil_bits;
        }
    }

    // The values follow the block's header, the positions follow the values.
    template <>
    inline const Reader::Value* Reader::Array<Reader::Value>::data() const
    {
        return d_block ? reinterpret_cast<const Value*>(d_block + 1) : nullptr;
    }

    template <>
    inline const RowCol* Reader::Array<RowCol>::data() const
    {
        if (!d_block)
            return nullptr;
        const char* values = reinterpret_cast<const char*>(d_block + 1);
        return reinterpret_cast<const RowCol*>(values + size_t(d_block->size) * sizeof(Value));
    }

    inline Reader::Value* Reader::List::values()
    {
        return const_cast<Value*>(elements.data());
    }
}

Q_DECLARE_TYPEINFO(Lisp::Reader::Value, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(Lisp::Reader::Ref, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(Lisp::Reader::Ref)

#endif // LISPREADER_H
