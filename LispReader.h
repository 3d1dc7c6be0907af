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

        // A list of values that may be moved bytewise, in one block of the reader's pool:
        // a project has hundreds of thousands of lists, most of them short, and a heap
        // allocation each would cost more than reading them.
        template <typename T>
        class Array
        {
        public:
            Array() = default;
            ~Array();

            int size() const { return d_size; }
            bool isEmpty() const { return d_size == 0; }
            const T& at(int i) const { LISP_ASSERT(i >= 0 && i < d_size); return d_data[i]; }
            const T& operator[](int i) const { return at(i); }
            T& operator[](int i) { LISP_ASSERT(i >= 0 && i < d_size); return d_data[i]; }
            const T& first() const { return at(0); }
            const T& last() const { return at(d_size - 1); }
            const T* constData() const { return d_data; }
            const T* begin() const { return d_data; }
            const T* end() const { return d_data + d_size; }
            T* begin() { return d_data; }
            T* end() { return d_data + d_size; }
            QVector<T> toVector() const { return QVector<T>(begin(), end()); }

            void append(const T& x);
            Array& operator<<(const T& x) { append(x); return *this; }
            void clear();
            // Takes the n items at 'items', moved bytewise; the array must be empty.
            void adopt(const T* items, int n);

        private:
            Q_DISABLE_COPY(Array)
            void reserve(int capacity);
            T* d_data = nullptr;
            int d_size = 0;
            int d_capacity = 0;
        };

        class List
        {
        public:
            int refCount;
            Array<Value> elements;
            RowCol end;
            List* outer;                    // the enclosing list, not owned
            Array<RowCol> elementPositions; // where each element's first token began

            explicit List(List* o = nullptr) : refCount(0), outer(o) {}
            RowCol start() const;
            // Lists come by the hundred thousand; they are carved from blocks and reused.
            static void* operator new(size_t size);
            static void operator delete(void* p);
        private:
            Q_DISABLE_COPY(List)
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

        // Blocks for arrays, from size classes that are reused: never freed to the system.
        static void* allocateBlock(size_t bytes);
        static void freeBlock(void* p, size_t bytes);

    private:
        Q_DISABLE_COPY(Reader)
        enum Context : quint8 { NoContext, ProgContext, LambdaContext };
        struct Frame;
        struct ElementStack;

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

    template <typename T>
    Reader::Array<T>::~Array()
    {
        clear();
    }

    template <typename T>
    void Reader::Array<T>::clear()
    {
        for (int i = 0; i < d_size; i++)
            d_data[i].~T();
        if (d_data)
            freeBlock(d_data, size_t(d_capacity) * sizeof(T));
        d_data = nullptr;
        d_size = d_capacity = 0;
    }

    template <typename T>
    void Reader::Array<T>::reserve(int capacity)
    {
        static_assert(QTypeInfo<T>::isRelocatable, "items are moved bytewise");
        LISP_ASSERT(capacity >= d_size);
        T* data = static_cast<T*>(allocateBlock(size_t(capacity) * sizeof(T)));
        if (d_size > 0)
            std::memcpy(static_cast<void*>(data), static_cast<const void*>(d_data), size_t(d_size) * sizeof(T));
        if (d_data)
            freeBlock(d_data, size_t(d_capacity) * sizeof(T));
        d_data = data;
        d_capacity = capacity;
    }

    template <typename T>
    void Reader::Array<T>::append(const T& x)
    {
        if (d_size == d_capacity) {
            T copy(x); // x may live in this array
            reserve(d_capacity < 4 ? 4 : d_capacity * 2);
            new (d_data + d_size) T(std::move(copy));
        } else {
            new (d_data + d_size) T(x);
        }
        d_size++;
    }

    template <typename T>
    void Reader::Array<T>::adopt(const T* items, int n)
    {
        LISP_ASSERT(d_size == 0 && d_capacity == 0 && n > 0);
        d_data = static_cast<T*>(allocateBlock(size_t(n) * sizeof(T)));
        std::memcpy(static_cast<void*>(d_data), static_cast<const void*>(items), size_t(n) * sizeof(T));
        d_size = d_capacity = n;
    }
}

Q_DECLARE_TYPEINFO(Lisp::Reader::Value, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(Lisp::Reader::Ref, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(Lisp::Reader::Ref)

#endif // LISPREADER_H
