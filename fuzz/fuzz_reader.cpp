// Reader with cross-reference and property recording. The result is checked for the
// invariants the window relies on (positions per element, enclosing lists, occurrences in
// source order), walked and printed as the window does, and compared with a second read of
// the same bytes from a device that delivers them in small pieces.
#include "FuzzSupport.h"

#include <LispLexer.h>
#include <LispReader.h>
#include <QBuffer>
#include <QTextStream>
#include <QVector>

using Lisp::Reader;

namespace
{
    bool before(Lisp::RowCol a, Lisp::RowCol b) { return a < b || a == b; }

    // Walks the tree below the top list on an explicit stack; returns a digest of it.
    void walk(const Reader::Value& top)
    {
        FUZZ_CHECK(top.type() == Reader::Value::List_);
        const Reader::List* root = top.getList();
        FUZZ_CHECK(root->outer == nullptr);
        FUZZ_CHECK(!root->end.isValid());
        QVector<const Reader::List*> work { root };
        int starts = 0;
        while (!work.isEmpty()) {
            const Reader::List* l = work.takeLast();
            FUZZ_CHECK(l->refCount >= 1);
            FUZZ_CHECK(l->elements.size() == l->elementPositions.size());
            for (int i = 0; i < l->elements.size(); i++) {
                const Lisp::RowCol p = l->elementPositions.at(i);
                FUZZ_CHECK(p.isValid());
                if (i > 0)
                    FUZZ_CHECK(before(l->elementPositions.at(i - 1), p));
                if (l->end.isValid())
                    FUZZ_CHECK(before(p, l->end));
                const Reader::Value& e = l->elements.at(i);
                switch (e.type()) {
                case Reader::Value::List_: {
                    const Reader::List* c = e.getList();
                    FUZZ_CHECK(c->outer == l);
                    FUZZ_CHECK(c->end.isValid());
                    FUZZ_CHECK(before(p, c->end));
                    // start() searches the enclosing list; bounded so that wide lists stay cheap
                    if (starts < 256 && l->elements.size() <= 256) {
                        starts++;
                        FUZZ_CHECK(c->start() == p);
                    }
                    work.append(c);
                    break;
                }
                case Reader::Value::Atom:
                    e.atomLength(true);
                    break;
                case Reader::Value::String_:
                    FUZZ_CHECK(e.getString()->str.startsWith('"'));
                    break;
                case Reader::Value::Nil:
                    FUZZ_CHECK(false); // an unclosed list is never kept in its enclosing list
                    break;
                default:
                    break;
                }
            }
        }
    }

    // Everything a read produced, as text, for comparing two reads.
    QByteArray digest(const Reader& r)
    {
        QByteArray out = r.getError().toUtf8();
        out += ' ' + QByteArray::number(r.getErrorPos().row()) + ':' + QByteArray::number(r.getErrorPos().col()) + '\n';
        QString printed;
        QTextStream s(&printed);
        r.getTop().print(s, 0);
        s.flush();
        out += printed.toUtf8();
        out += '\n' + r.getTop().toString(true) + '\n';
        // the tables are hashes keyed by addresses; their order is not part of the result
        QList<QByteArray> refs;
        for (auto i = r.getXref().begin(); i != r.getXref().end(); ++i) {
            QByteArray line = QByteArray(i.key()) + ':';
            for (const Reader::Ref& ref : i.value())
                line += ' ' + QByteArray::number(ref.pos.row()) + ':' + QByteArray::number(ref.pos.col())
                        + '/' + QByteArray::number(ref.kind) + '/' + QByteArray::number(ref.len);
            refs.append(line);
        }
        for (auto i = r.getProps().begin(); i != r.getProps().end(); ++i)
            for (auto j = i.value().begin(); j != i.value().end(); ++j)
                refs.append(QByteArray(i.key()) + '.' + QByteArray(j.key()) + '=' + j.value().toString(true));
        std::sort(refs.begin(), refs.end());
        out += refs.join('\n');
        return out;
    }

    void checkTables(const Reader& r)
    {
        for (auto i = r.getXref().begin(); i != r.getXref().end(); ++i) {
            const QByteArray name(i.key());
            if (!name.isEmpty())
                FUZZ_CHECK(Lisp::Lexer::getSymbol(name).constData() == i.key());
            FUZZ_CHECK(!i.value().isEmpty());
            for (int k = 0; k < i.value().size(); k++) {
                const Reader::Ref& ref = i.value().at(k);
                FUZZ_CHECK(ref.pos.isValid());
                FUZZ_CHECK(ref.kind <= Reader::Ref::Lhs);
                FUZZ_CHECK(ref.len >= 1);
                if (k > 0)
                    FUZZ_CHECK(before(i.value().at(k - 1).pos, ref.pos));
            }
        }
        for (auto i = r.getProps().begin(); i != r.getProps().end(); ++i)
            for (auto j = i.value().begin(); j != i.value().end(); ++j)
                j.value().toString(false);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    // the syntax of a file without a header, or of one whose header names a readtable
    const Lisp::Syntax syntax = Lisp::Syntax(size % 3);
    Reader r;
    const bool ok = r.read(&buf, QStringLiteral("fuzz"), syntax);
    FUZZ_CHECK(ok == r.getError().isEmpty());
    if (!ok)
        FUZZ_CHECK(r.getErrorPos().isValid());
    walk(r.getTop());
    checkTables(r);
    const QByteArray expected = digest(r);

    // the same bytes in pieces of 1 to 16 bytes, or in at most 64 pieces of a large input
    ChunkDevice pieces(bytes, qMax(1 + int(size > 0 ? data[size / 2] % 16 : 0), int(size / 64)));
    pieces.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Reader again;
    FUZZ_CHECK(again.read(&pieces, QStringLiteral("fuzz"), syntax) == ok);
    FUZZ_CHECK(digest(again) == expected);

    // reading again with the same reader starts from an empty result
    if (size > 1024)
        return 0;
    buf.seek(0);
    FUZZ_CHECK(r.read(&buf, QStringLiteral("fuzz"), syntax) == ok);
    FUZZ_CHECK(digest(r) == expected);
    return 0;
}
