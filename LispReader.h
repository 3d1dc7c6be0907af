#ifndef LISPREADER_H
#define LISPREADER_H

#include "LispRowCol.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>

class QIODevice;
class QTextStream;

// An internal assertion that stays active in release builds: misuse of a typed accessor would
// otherwise follow a wrong pointer.
#define LISP_ASSERT(cond) ((Q_LIKELY(cond)) ? static_cast<void>(0) : qt_assert(#cond, __FILE__, __LINE__))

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

        class List
        {
        public:
            int refCount;
            QVector<Value> elements;
            RowCol end;
            List* outer;                    // the enclosing list, not owned
            QVector<RowCol> elementPositions; // where each element's first token began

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

        bool read(QIODevice* in, const QString& path);

        const Value& getTop() const { return d_top; }
        QString getError() const { return d_error; }
        RowCol getErrorPos() const { return d_errorPos; }
        const Xrefs& getXref() const { return d_xref; }
        const Props& getProps() const { return d_props; }

    private:
        Q_DISABLE_COPY(Reader)
        enum Context : quint8 { NoContext, ProgContext, LambdaContext };
        struct Frame;
        struct ElementStack;

        Value d_top;
        QString d_error;
        RowCol d_errorPos;
        Xrefs d_xref;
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
}

Q_DECLARE_TYPEINFO(Lisp::Reader::Value, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(Lisp::Reader::Ref, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(Lisp::Reader::Ref)

#endif // LISPREADER_H
