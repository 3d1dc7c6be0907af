/*
 * Feeds small Lisp texts, generated inputs and whole source trees to Reader and checks the list
 * tree, the occurrence table, the property table and the error it leaves behind. Most tests go
 * through readText, which reads bytes as if from a file, and then examine the Reader: refs turns
 * the occurrences of an atom into short strings, and consistent walks the tree to check its
 * structure. A few tests build Value, List and String by hand to pin down bit patterns and
 * reference counts. Atoms are interned once for the whole process, so tests find table entries by
 * symbol pointer. A read replaces the results of the previous one in the same Reader, while values
 * taken out earlier stay alive through their counts.
 */
#include "LispLexer.h"
#include "LispReader.h"

#include <QBuffer>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <cstring>
#include <limits>

using namespace Lisp;
typedef Reader::Value Value;

namespace
{
    // The buffer lives only for this call, so whatever a test inspects afterwards has to stand on
    // the reader's own data. The file name is just a label here; it matters when the device is
    // null, see nullDevice.
    bool readText(Reader& r, const QByteArray& text)
    {
        QBuffer buf;
        buf.setData(text);
        buf.open(QIODevice::ReadOnly);
        return r.read(&buf, "test.lisp");
    }

    // The result is the address of the interned bytes, and the tables are keyed by that address
    // and not by the text. A pointer to an equal but separate string would find nothing. The
    // address is used after the returned byte array is gone, so it relies on the symbol staying
    // interned.
    const char* sym(const char* name) { return Lexer::getSymbol(name).constData(); }

    // "kind row:col len" for each occurrence of the atom, in recording order
    QStringList refs(const Reader& r, const char* name)
    {
        // Indexed by Ref::kind, so the order has to follow the enumeration in Reader::Ref;
        // inserting a kind there shifts the names here. An atom that was not recorded gives an
        // empty list, not an error.
        static const char* kinds[] = { "use", "call", "func", "param", "local", "lhs" };
        QStringList out;
        for (const Reader::Ref& ref : r.getXref().value(sym(name)))
            out << QString("%1 %2:%3 %4").arg(kinds[ref.kind]).arg(ref.pos.row()).arg(ref.pos.col()).arg(ref.len);
        return out;
    }

    // Copies the representation with memcpy, which is defined for this purpose, whereas reading a
    // Value through a quint64 pointer would not be. The assertion stops the build if Value ever
    // grows beyond one word.
    quint64 bits(const Value& v)
    {
        quint64 b;
        static_assert(sizeof(Value) == sizeof(b), "a value is one word");
        std::memcpy(&b, &v, sizeof(b));
        return b;
    }

    // Every list holds one position per element; walks without recursion.
    bool consistent(const Value& top)
    {
        // Lists still to be visited. An explicit stack is needed because deepNesting passes trees
        // nested to Reader::maxDepth, where a recursive walk could exhaust the call stack.
        QVector<const Reader::List*> work;
        if (top.type() == Value::List_)
            work << top.getList();
        while (!work.isEmpty()) {
            const Reader::List* l = work.takeLast();
            if (l->elements.size() != l->elementPositions.size())
                return false;
            for (const Value& e : l->elements)
                if (e.type() == Value::List_) {
                    // A nested list must point back to the very list that holds it, since start()
                    // finds its position through that link. The outer link of the topmost list is
                    // not examined, so a form kept on its own can be checked too.
                    if (e.getList()->outer != l)
                        return false;
                    work << e.getList();
                }
        }
        return true;
    }
}

// QtTest runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the slot of the same name. A new test has to be declared here to run at all.
class TestReader : public QObject
{
    Q_OBJECT
private slots:
    void valueBits_data();
    void valueBits();
    void floats();
    void misuseIsFatal();
    void atoms();
    void sharing();
    void handMadeList();
    void manyLists_data();
    void manyLists();
    void texts();
    void print();
    void forms_data();
    void forms();
    void numbers();
    void workedExample();
    void kinds_data();
    void kinds();
    void properties();
    void propertyOfDroppedForm();
    void occurrencesPerRead();
    void refMetaType();
    void memoryReuse();
    void deepNesting();
    void nullDevice();
    void randomBytes();
    void fuzzInputs_data();
    void fuzzInputs();
    void benchSources();
    void corpusDefinitions();
};

// Integers are stored as sign and magnitude inside the bit patterns of quiet NaNs. The low 50 bits
// hold the magnitude and bit 50 the sign, so 5 and -5 differ only in 0x7FF8 against 0x7FFC at the
// top. The largest magnitude is 2^50 - 1 = 1125899906842623, the same on both sides of zero.
void TestReader::valueBits_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<quint64>("pattern");
    QTest::newRow("zero") << qint64(0) << quint64(0x7FF8000000000000ull);
    QTest::newRow("five") << qint64(5) << quint64(0x7FF8000000000005ull);
    QTest::newRow("minus five") << qint64(-5) << quint64(0x7FFC000000000005ull);
    QTest::newRow("largest") << qint64(1125899906842623) << quint64(0x7FFBFFFFFFFFFFFFull);
    QTest::newRow("smallest") << qint64(-1125899906842623) << quint64(0x7FFFFFFFFFFFFFFFull);
}

void TestReader::valueBits()
{
    QFETCH(qint64, number);
    QFETCH(quint64, pattern);
    const Value v(number);
    QCOMPARE(v.type(), Value::Integer);
    QCOMPARE(v.getInteger(), number);
    QCOMPARE(bits(v), pattern);
}

void TestReader::misuseIsFatal()
{
    // The internal assertion holds in release builds: reading an integer as a list stops
    // the program with the place and the condition instead of following a wrong pointer.
    int err[2];
    QVERIFY(pipe(err) == 0);
    // The assertion ends its process, so the misuse happens in a child and the test program itself
    // survives to look at the outcome.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Standard error of the child becomes the write end of the pipe, which is how the
        // assertion text reaches the parent.
        dup2(err[1], 2);
        qInstallMessageHandler(nullptr); // the plain handler writes to standard error
        const Lisp::Reader::Value v(qint64(7));
        // The volatile variable and the exit code that depends on it keep the compiler from
        // dropping the call as unused.
        volatile quintptr p = quintptr(v.getList());
        // _exit leaves at once, without running exit handlers or flushing output buffers that the
        // child inherited from the test program.
        _exit(p == 0 ? 3 : 4); // reached only when the assertion did not fire
    }
    // The parent must give up its own write end first: read reports the end of data only when no
    // write end is open, so the loop below would otherwise wait forever.
    close(err[1]);
    QByteArray text;
    char buf[512];
    // The pipe is drained before waitpid. The other way round, a child with more output than the
    // pipe holds would block in its write while the parent waited for it to end.
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        text.append(buf, int(n));
    close(err[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // The child has to die from abort. A normal exit with 3 or 4 means the call returned, and
    // another signal means the wrong pointer was followed.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, text.constData());
    QVERIFY2(text.contains("failed: type() == List_"), text.constData());
}

void TestReader::floats()
{
    // The infinities matter most here: they share the all-ones exponent with the integer, nil and
    // atom patterns, so a type test that looked at the exponent alone would take them for
    // something else.
    const double samples[] = { 1.5, -2.25, 0.0, 1e300, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity() };
    for (double d : samples) {
        const Value v(d);
        QCOMPARE(v.type(), Value::Float);
        QCOMPARE(v.getFloat(), d);
    }
    QCOMPARE(Value().type(), Value::Nil);
    // Nil has a fixed pattern of its own, again in the NaN range, so it can be told apart from
    // every float sample above.
    QCOMPARE(bits(Value()), quint64(0xFFF9000000000000ull));
    // A null list or string pointer turns into Nil instead of a list value without a list, so a
    // value of type List_ always has something behind it here.
    QCOMPARE(Value(static_cast<Reader::List*>(nullptr)).type(), Value::Nil);
    QCOMPARE(Value(static_cast<Reader::String*>(nullptr)).type(), Value::Nil);
}

void TestReader::atoms()
{
    const char* foo = sym("FOO");
    const Value a(foo);
    QCOMPARE(a.type(), Value::Atom);
    QCOMPARE(a.getAtom(), foo);
    // The top 16 bits are the mark of an atom, which leaves 48 bits for the rest of the value.
    QCOMPARE(bits(a) >> 48, quint64(0xFFFC));
    // a non-atom gives an empty name that is no interned name
    const char* none = Value(qint64(3)).getAtom();
    QCOMPARE(none[0], '\0');
    const QByteArrayList all = Lexer::getAllSymbols();
    // Compares addresses, not text: the empty name must be distinct from each interned symbol even
    // if one of them had the same characters.
    for (const QByteArray& s : all)
        QVERIFY(s.constData() != none);
    // The plain length counts the characters of the name, 5 for A(B C. The other counts it as
    // written in source, where the bracket and the blank each need a % before them, hence 7.
    QCOMPARE(Value(sym("A(B C")).atomLength(false), 5);
    QCOMPARE(Value(sym("A(B C")).atomLength(true), 7);
    QCOMPARE(Value(qint64(7)).atomLength(true), 0);
}

void TestReader::sharing()
{
    Reader::String* s = new Reader::String("\"x\"");
    const Value sv(s);
    Reader::List* inner = new Reader::List();
    inner->append(sv, RowCol(1, 2));
    // One count belongs to sv, the other to the element inside the inner list.
    QCOMPARE(s->refCount, 2);
    {
        Reader::List* outer = new Reader::List();
        outer->append(Value(inner), RowCol(1, 1));
        // The back link is set by hand, and start() depends on it: the inner list does not store
        // its own position but finds the 1:1 that the outer list recorded for it.
        inner->outer = outer;
        Value a(outer);
        Value b = a;
        QCOMPARE(outer->refCount, 2);
        QCOMPARE(inner->start(), RowCol(1, 1));
        a.clear();
        QCOMPARE(a.type(), Value::Nil);
        // Clearing a gives back one of the two counts, so the list now lives through b alone, and
        // the next line can still reach the string two levels down.
        QCOMPARE(outer->refCount, 1);
        QCOMPARE(b.getList()->elements.first().getList()->elements.first().getString()->str, QByteArray("\"x\""));
        // With a single count left, an assignment that released the old value before taking the
        // new one would free the list it is about to keep.
        b = b; // self-assignment keeps the list
        QCOMPARE(outer->refCount, 1);
    }
    // the last holder released the outer and inner lists, and with them the string's count
    QCOMPARE(s->refCount, 1);
    // A list that stands in no other list has nowhere to look up its position and reports an
    // invalid one.
    QVERIFY(!Reader::List().start().isValid());
}

void TestReader::handMadeList()
{
    Reader::List* l = new Reader::List();
    // Takes the only count on the list, so the list stays alive through the checks and is released
    // when the test ends.
    const Value holder(l);
    QVERIFY(l->elements.isEmpty());
    QCOMPARE(l->elementPositions.size(), 0);
    l->append(Value(qint64(1)), RowCol(1, 1));
    l->append(Value(sym("A")), RowCol(2, 3));
    // The argument refers into the array being extended, so its value has to come through even if
    // the array moves to larger storage during the call.
    l->append(l->elements.first(), RowCol(4, 5)); // an element of the list itself
    QCOMPARE(l->elements.size(), 3);
    QCOMPARE(l->elements.at(0).getInteger(), qint64(1));
    QCOMPARE(l->elements.at(1).getAtom(), sym("A"));
    QCOMPARE(l->elements.last().getInteger(), qint64(1));
    QCOMPARE(l->elementPositions.toVector(), (QVector<RowCol> { RowCol(1, 1), RowCol(2, 3), RowCol(4, 5) }));
}

void TestReader::manyLists_data()
{
    QTest::addColumn<int>("lists");
    QTest::addColumn<bool>("onThread");
    QTest::newRow("a few") << 50 << false;
    QTest::newRow("several chunks") << 20000 << false;
    QTest::newRow("several chunks, memory of a thread") << 20000 << true;
}

// Line i holds a list of i % 50 atoms: lists and blocks of every size, pooled or not, over
// several chunks of memory. Read twice, the second time into memory the first one freed.
void TestReader::manyLists()
{
    QFETCH(int, lists);
    QFETCH(bool, onThread);
    QByteArray text;
    for (int i = 0; i < lists; i++) {
        text += '(';
        // Each atom takes two columns, so atom k stands at column 2 + 2k and the closing bracket
        // at 2 + 2n. For i = 3 the line is "(X X X )" with atoms at 2, 4 and 6 and the bracket at
        // 8.
        for (int k = 0; k < i % 50; k++)
            text += "X ";
        text += ")\n";
    }
    const char* x = sym("X");
    QString first;
    for (int round = 0; round < 2; round++) {
        // Declared inside the loop so that its lists are released at the end of the round;
        // otherwise the second round would not meet memory that the first one has freed.
        Reader r;
        bool ok = false;
        if (onThread) {
            std::thread t([&] {
                // Lives exactly as long as the thread's work, so the lists read here outlast it
                // and are examined and freed by the main thread.
                const Reader::ThreadMemory memory;
                ok = readText(r, text);
            });
            t.join(); // the lists are released here, after the thread's memory was given back
        } else {
            ok = readText(r, text);
        }
        QVERIFY(ok);
        const Reader::Array<Value>& forms = r.getTop().getList()->elements;
        QCOMPARE(forms.size(), lists);
        for (int i = 0; i < lists; i++) {
            // A form that is not a list counts as having 0 elements, which the comparison below
            // accepts only where i is a multiple of 50.
            const Reader::List* l = forms.at(i).type() == Value::List_ ? forms.at(i).getList() : nullptr;
            const int n = i % 50;
            QCOMPARE(l ? l->elements.size() : 0, n);
            QCOMPARE(r.getTop().getList()->elementPositions.at(i), RowCol(i + 1, 1));
            // The result for a list is gathered in one flag and reported once with the number of
            // the list, since the test looks at hundreds of thousands of elements.
            bool same = true;
            for (int k = 0; k < n; k++)
                same = same && l->elements.at(k).getAtom() == x && l->elementPositions.at(k) == RowCol(i + 1, 2 + 2 * k);
            if (!same)
                QFAIL(qPrintable(QString("the elements of list %1 differ").arg(i)));
            if (l)
                QCOMPARE(l->end, RowCol(i + 1, 2 + 2 * n));
        }
        QString printed;
        QTextStream out(&printed);
        r.getTop().print(out);
        out.flush();
        // The first round sets the expected text and the second must reproduce it, so a list
        // damaged by reused memory shows up even where the single checks above miss it.
        if (round == 0)
            first = printed;
        else
            QCOMPARE(printed, first);
    }
}

void TestReader::texts()
{
    Reader r;
    QVERIFY(readText(r, "() (X Y Z) (DEFINEQ (F) (G)) 1.5 1E10 -42 \"ab\" FOO ((A B) C)"));
    const Reader::Array<Value>& e = r.getTop().getList()->elements;
    QCOMPARE(e.size(), 9);
    // The short form shows the first element and the element count, and nested lists are shortened
    // the same way: ((A B) C) becomes "( ( A ... 2 ) ... 2 )". An empty list has no count. Floats
    // print in a normalized spelling, so 1E10 comes out as 1e+10.
    const char* expectShort[] = { "()", "( X ... 3 )", "( DEFINEQ ... 3 )", "1.5", "1e+10", "-42", "\"ab\"", "FOO",
                                  "( ( A ... 2 ) ... 2 )" };
    const char* expectAll[] = { "()", "( X Y Z )", "( DEFINEQ ( F ) ( G ) )", "1.5", "1e+10", "-42", "\"ab\"", "FOO",
                                "( ( A B ) C )" };
    for (int i = 0; i < e.size(); i++) {
        QCOMPARE(e[i].toString(false), QByteArray(expectShort[i]));
        QCOMPARE(e[i].toString(true), QByteArray(expectAll[i]));
    }
    QCOMPARE(Value().toString(), QByteArray("NIL"));
}

void TestReader::print()
{
    Reader r;
    QVERIFY(readText(r, "(A B (C D))\n  X\n(E)"));
    QString out;
    QTextStream s(&out);
    r.getTop().print(s, 0);
    s.flush();
    // An element that has a successor is followed by its position and a line break, while the last
    // one in a list carries neither. That is why D, the list (C D) and the final (E) have no mark,
    // and why 1:1 for the first form appears only after its closing bracket. Each level indents by
    // three columns.
    QCOMPARE(out, QString("(A (*1:2)\n"
                          "   B (*1:4)\n"
                          "   (C (*1:7)\n"
                          "      D)) (*1:1)\n"
                          "X (*2:3)\n"
                          "(E)"));
}

// Each row gives a source, whether the read succeeds, the forms that remain in full notation, and
// the error with its row:col. A failed read keeps the complete forms before the error.
void TestReader::forms_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("top");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("errorPos");

    QTest::newRow("empty") << QByteArray("") << true << QByteArray("()") << "" << "";
    // STOP is special only at the top level: it ends the read successfully, so (C) is not looked
    // at.
    QTest::newRow("stop ends the file") << QByteArray("(A)\nB\nSTOP\n(C)") << true << QByteArray("( ( A ) B )") << "" << "";
    QTest::newRow("nil ends the file") << QByteArray("(A) NIL (C)") << true << QByteArray("( ( A ) )") << "" << "";
    QTest::newRow("nil inside a list is an atom") << QByteArray("(NIL STOP)") << true << QByteArray("( ( NIL STOP ) )") << "" << "";
    // One ] closes the lists of Y and X and then the square one of B, where it stops. The list of
    // A stays open, so Z becomes its third element.
    QTest::newRow("super-bracket") << QByteArray("(A [B (X (Y] Z)") << true << QByteArray("( ( A ( B ( X ( Y ) ) ) Z ) )") << "" << "";
    QTest::newRow("super-bracket closes to the square one") << QByteArray("[A (B (C] D") << true << QByteArray("( ( A ( B ( C ) ) ) D )") << "" << "";
    // The form with the error is dropped as a whole, while (X) before it stays. The position is
    // that of the offending bracket.
    QTest::newRow("square closed by paren") << QByteArray("(X)\n[A B)") << false << QByteArray("( ( X ) )")
                                           << "terminating '[' by ')'" << "2:5";
    QTest::newRow("paren at top") << QByteArray("(A) (B) ) (C)") << false << QByteArray("( ( A ) ( B ) )")
                                  << "unexpected token ')'" << "1:9";
    QTest::newRow("stray bracket") << QByteArray("(A) ]") << false << QByteArray("( ( A ) )") << "unexpected token ']'" << "1:5";
    // With no [ open, the ] still closes both lists, so the form is complete and kept, and only
    // then is the bracket itself reported.
    QTest::newRow("bracket closing parens at top") << QByteArray("(A (B]") << false << QByteArray("( ( A ( B ) ) )")
                                                   << "unexpected token ']'" << "1:6";
    // The end of the file is reported one column past the last character: the text has 8
    // characters, the error stands at 1:9.
    QTest::newRow("unclosed form at end") << QByteArray("(A) (A B") << false << QByteArray("( ( A ) )")
                                          << "end of file inside a list" << "1:9";
    // The position is that of the opening quote, not of the end of the file where the missing one
    // is noticed.
    QTest::newRow("unterminated string") << QByteArray("(A)\n (B \"xy") << false << QByteArray("( ( A ) )")
                                         << "unterminated string" << "2:5";
    QTest::newRow("lexical error inside a form") << QByteArray("(A) (B 1E )") << false << QByteArray("( ( A ) )")
                                                 << "invalid exponent" << "1:8";
    QTest::newRow("comments are skipped") << QByteArray("(A (* note) B)") << true << QByteArray("( ( A B ) )") << "" << "";
    // A quote sign is an ordinary name character: 'A is one atom, and before a bracket the quote
    // stands as an atom by itself, followed by the separate list (B).
    QTest::newRow("quote is no shorthand") << QByteArray("'A '(B)") << true << QByteArray("( 'A ' ( B ) )") << "" << "";
}

void TestReader::forms()
{
    QFETCH(QByteArray, source);
    QFETCH(bool, ok);
    QFETCH(QByteArray, top);
    QFETCH(QString, error);
    QFETCH(QString, errorPos);
    Reader r;
    QCOMPARE(readText(r, source), ok);
    QCOMPARE(r.getTop().type(), Value::List_);
    QCOMPARE(r.getTop().toString(true), top);
    // Compared in successful rows too, where the expected text is empty, so a read that succeeds
    // must not leave an error behind.
    QCOMPARE(r.getError(), error);
    if (!ok)
        QCOMPARE(QString("%1:%2").arg(r.getErrorPos().row()).arg(r.getErrorPos().col()), errorPos);
    const Reader::List* l = r.getTop().getList();
    // The list of all forms is no list of the source: it stands in no other list and has no
    // closing bracket, whether the read succeeded or not.
    QVERIFY(!l->outer);
    QVERIFY(!l->end.isValid());
    QVERIFY(consistent(r.getTop()));
}

void TestReader::numbers()
{
    Reader r;
    QVERIFY(readText(r, "17Q -17Q 42 -42 1.5 \"ab\" 99999999999999999999 4000000000000000 42"));
    const Reader::Array<Value>& e = r.getTop().getList()->elements;
    QCOMPARE(e.size(), 9);
    // The suffix Q marks octal digits: 17Q is 1 * 8 + 7 = 15.
    QCOMPARE(e[0].getInteger(), qint64(15));
    QCOMPARE(e[1].getInteger(), qint64(-15));
    QCOMPARE(e[2].getInteger(), qint64(42));
    QCOMPARE(e[3].getInteger(), qint64(-42));
    QCOMPARE(e[4].getFloat(), 1.5);
    QCOMPARE(e[5].getString()->str, QByteArray("\"ab\""));
    // The quotes are part of the stored string, so "ab" has 4 characters.
    QCOMPARE(e[5].getString()->str.size(), 4);
    // beyond the range of an integer value: kept as a float
    QCOMPARE(e[6].getFloat(), 1e20);
    // This number would fit a 64-bit integer but exceeds the 2^50 - 1 that a Value can hold, about
    // 1.126e15, so the float takes over well before the limits of qint64.
    QCOMPARE(e[7].getFloat(), 4e15);
    // a number at the very end reads as an atom
    QCOMPARE(e[8].type(), Value::Atom);
    QCOMPARE(e[8].getAtom(), sym("42"));
    QCOMPARE(r.getTop().getList()->elementPositions[2], RowCol(1, 10));
}

// The kind of an atom depends on the head of the list around its own list. FOO heads a list
// standing in the DEFINEQ list, so it is a func. Atoms in a list that stands directly in the
// LAMBDA list are param, argument list and body forms alike: X at 24 and 34, BAR at 30, COND at
// 38. One level deeper call and use apply again, as for EQ at 45 and X at 48.
void TestReader::workedExample()
{
    Reader r;
    QVERIFY(readText(r, "(DEFINEQ (FOO (LAMBDA (X Y) (BAR X) (COND ((EQ X Y) (BAZ))))))"));
    QCOMPARE(refs(r, "DEFINEQ"), QStringList { "call 1:2 7" });
    QCOMPARE(refs(r, "FOO"), QStringList { "func 1:11 3" });
    QCOMPARE(refs(r, "LAMBDA"), QStringList { "call 1:16 6" });
    QCOMPARE(refs(r, "X"), (QStringList { "param 1:24 1", "param 1:34 1", "use 1:48 1" }));
    QCOMPARE(refs(r, "Y"), (QStringList { "param 1:26 1", "use 1:50 1" }));
    QCOMPARE(refs(r, "BAR"), QStringList { "param 1:30 3" });
    QCOMPARE(refs(r, "COND"), QStringList { "param 1:38 4" });
    QCOMPARE(refs(r, "EQ"), QStringList { "call 1:45 2" });
    QCOMPARE(refs(r, "BAZ"), QStringList { "call 1:54 3" });
    QCOMPARE(r.getXref().size(), 9);
    const Reader::List* form = r.getTop().getList()->elements.first().getList();
    QCOMPARE(form->start(), RowCol(1, 1));
    // The end is the position of the closing bracket itself, the last of the 62 characters.
    QCOMPARE(form->end, RowCol(1, 62));
    QCOMPARE(form->elementPositions.toVector(), (QVector<RowCol> { RowCol(1, 2), RowCol(1, 10) }));
}

void TestReader::kinds_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("atom");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("quote is ordinary: head") << QByteArray("(QUOTE (A B))") << "A" << QStringList { "call 1:9 1" };
    QTest::newRow("quote is ordinary: rest") << QByteArray("(QUOTE (A B))") << "B" << QStringList { "use 1:11 1" };
    QTest::newRow("prog head") << QByteArray("(PROG (A B) (SETQ A 1))") << "PROG" << QStringList { "call 1:2 4" };
    // Lists standing directly in PROG work like those in LAMBDA, but give local. This takes
    // precedence over the assignment rule: the A after SETQ at 1:19 is local and not lhs.
    QTest::newRow("prog locals") << QByteArray("(PROG (A B) (SETQ A 1))") << "A" << (QStringList { "local 1:8 1", "local 1:19 1" });
    QTest::newRow("prog body head") << QByteArray("(PROG (A B) (SETQ A 1))") << "SETQ" << QStringList { "local 1:14 4" };
    // Here ARGS stands in the NLAMBDA list itself and not in a list inside it, so its first
    // occurrence is a plain use; the one inside (FOO ARGS) is param.
    QTest::newRow("nlambda atom argument") << QByteArray("(NLAMBDA ARGS (FOO ARGS))") << "ARGS" << (QStringList { "use 1:10 4", "param 1:20 4" });
    QTest::newRow("nlambda body") << QByteArray("(NLAMBDA ARGS (FOO ARGS))") << "FOO" << QStringList { "param 1:16 3" };
    // The inner list is read before the outer one has an atom as its head, so there is no head
    // that could change the kind of FOO.
    QTest::newRow("head before the top list has one") << QByteArray("((FOO) BAR)") << "FOO" << QStringList { "call 1:3 3" };
    QTest::newRow("second of such a form") << QByteArray("((FOO) BAR)") << "BAR" << QStringList { "use 1:8 3" };
    // The second element of an assigning form is its target. The rows that follow show the same
    // for other heads and that the third element is an ordinary use.
    QTest::newRow("rpaqq lhs") << QByteArray("(RPAQQ FOO 10)") << "FOO" << QStringList { "lhs 1:8 3" };
    QTest::newRow("setq lhs") << QByteArray("(SETQ X (F))") << "X" << QStringList { "lhs 1:7 1" };
    QTest::newRow("setq call") << QByteArray("(SETQ X (F))") << "F" << QStringList { "call 1:10 1" };
    QTest::newRow("putprops lhs") << QByteArray("(PUTPROPS FOO P 1)") << "FOO" << QStringList { "lhs 1:11 3" };
    QTest::newRow("third is no lhs") << QByteArray("(SET A B)") << "B" << QStringList { "use 1:8 1" };
    // The last FOO comes after the NIL that ends the read, so only two of the three further
    // occurrences of the text would be a mistake to expect: the table holds those at 1:5 and 1:12.
    QTest::newRow("top-level atoms") << QByteArray("(A) FOO (B FOO) NIL FOO") << "FOO" << (QStringList { "use 1:5 3", "use 1:12 3" });
    QTest::newRow("nil and stop at top are not recorded") << QByteArray("STOP") << "STOP" << QStringList {};
    // The length is that of the source text, %( with 2 characters, although the name of the atom
    // is the single bracket.
    QTest::newRow("escaped atom length") << QByteArray("(F %( )") << "(" << QStringList { "use 1:4 2" };
    // Occurrences are recorded while reading, so they remain even when the form around them is
    // dropped from the tree.
    QTest::newRow("unclosed form still recorded") << QByteArray("(A B") << "B" << QStringList { "use 1:4 1" };
    QTest::newRow("failed form still recorded") << QByteArray("[A B)") << "A" << QStringList { "call 1:2 1" };
    // Top-level atoms are elements of the list of all forms, so a bare DEFINEQ in first place
    // becomes its head and the lists after it count as definitions.
    QTest::newRow("defineq at top makes later heads functions") << QByteArray("DEFINEQ (F X)") << "F" << QStringList { "func 1:10 1" };
}

void TestReader::kinds()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, atom);
    QFETCH(QStringList, expected);
    Reader r;
    // The result is ignored on purpose, because some rows hold sources whose read fails.
    readText(r, source);
    QCOMPARE(refs(r, atom.toLatin1().constData()), expected);
}

void TestReader::properties()
{
    Reader r;
    // The cases in turn: several pairs in one form, a name without a value at the end, two plain
    // pairs, quoted arguments, and a second form for FOO whose P1 replaces the earlier value.
    QVERIFY(readText(r, "(PUTPROPS FOO P1 V1 P2 (V2 W) P3 V3)\n(PUTPROPS BAR A 1 B)\n(PUTPROPS BAZ A 1 B 2)\n"
                        "(PUTPROP (QUOTE Q) (QUOTE P) 5)\n(PUTPROPS FOO P1 NEW)"));
    const Reader::Props& p = r.getProps();
    QCOMPARE(p.value(sym("FOO")).size(), 3);
    QCOMPARE(p.value(sym("FOO")).value(sym("P1")).toString(true), QByteArray("NEW"));
    QCOMPARE(p.value(sym("FOO")).value(sym("P2")).toString(true), QByteArray("( V2 W )"));
    QCOMPARE(p.value(sym("FOO")).value(sym("P3")).toString(true), QByteArray("V3"));
    // B has no value after it and is left out, while the complete pair before it is kept.
    QCOMPARE(p.value(sym("BAR")).keys(), QList<const char*> { sym("A") });
    QCOMPARE(p.value(sym("BAR")).value(sym("A")).getInteger(), qint64(1));
    QCOMPARE(p.value(sym("BAZ")).size(), 2);
    QCOMPARE(p.value(sym("BAZ")).value(sym("B")).getInteger(), qint64(2));
    // a quoted argument is a list and contributes the empty name
    const char* empty = Value().getAtom();
    QVERIFY(p.contains(empty));
    QCOMPARE(p.value(empty).value(empty).getInteger(), qint64(5));
    // FOO, BAR, BAZ and the empty name; the second form for FOO adds no entry.
    QCOMPARE(p.size(), 4);
    // the next read starts afresh
    QVERIFY(readText(r, "(A)"));
    QVERIFY(r.getProps().isEmpty());
    QCOMPARE(r.getXref().size(), 1);
}

void TestReader::occurrencesPerRead()
{
    // Readers take turns; each table holds its own read's occurrences, in source order.
    Reader r1, r2;
    QVERIFY(readText(r1, "(A B A)\nA"));
    QVERIFY(readText(r2, "(B C)"));
    QCOMPARE(refs(r1, "A"), (QStringList { "call 1:2 1", "use 1:6 1", "use 2:1 1" }));
    QCOMPARE(refs(r1, "B"), (QStringList { "use 1:4 1" }));
    // The symbol C is known to the whole process by now, yet only the reader that met it may list
    // it.
    QVERIFY(!r1.getXref().contains(sym("C")));
    QCOMPARE(refs(r2, "B"), (QStringList { "call 1:2 1" }));
    QCOMPARE(r2.getXref().size(), 2);
    QVERIFY(readText(r1, "(C A)"));
    QCOMPARE(refs(r1, "A"), (QStringList { "use 1:4 1" }));
    QCOMPARE(r1.getXref().size(), 2);
    // The second read of r1 also recorded C, at 1:2, and must leave the table of r2 as it was.
    QCOMPARE(refs(r2, "C"), (QStringList { "use 1:4 1" }));

    // many occurrences of one atom across nested lists, and the lists they stand in
    QByteArray text = "(X";
    // Step i fills row i + 2, with a list when i is divisible by 3 and a bare atom otherwise. With
    // the X in row 1 that makes 3001 occurrences and 3001 elements, the last of them in row 3001.
    for (int i = 0; i < 3000; i++)
        text += i % 3 ? "\nX" : "\n(X)";
    QVERIFY(readText(r1, text + ")"));
    const QList<Reader::Ref> all = r1.getXref().value(sym("X"));
    QCOMPARE(all.size(), 3001);
    for (int i = 1; i < all.size(); i++)
        QVERIFY2(all.at(i - 1).pos < all.at(i).pos, qPrintable(QString::number(i)));
    const Reader::List* form = r1.getTop().getList()->elements.at(0).getList();
    QCOMPARE(form->elements.size(), 3001);
    QCOMPARE(form->elementPositions.size(), 3001);
    QCOMPARE(form->elementPositions.at(1), RowCol(2, 1));
    QCOMPARE(form->elements.at(1).getList()->elementPositions.at(0), RowCol(2, 2));
    QCOMPARE(form->elements.at(1).getList()->start(), RowCol(2, 1));
    QCOMPARE(form->elementPositions.at(3000), RowCol(3001, 1));
}

void TestReader::propertyOfDroppedForm()
{
    // the form is unclosed and dropped; its property value outlives it and must not point into it
    Reader r;
    QVERIFY(!readText(r, "(PUTPROPS FOO P (X Y)"));
    QCOMPARE(r.getError(), QString("end of file inside a list"));
    QCOMPARE(r.getTop().toString(true), QByteArray("()"));
    const Value v = r.getProps().value(sym("FOO")).value(sym("P"));
    QCOMPARE(v.toString(true), QByteArray("( X Y )"));
    // The link to the dropped form has to be cut, and with it goes the start position, which is
    // looked up through that link. The contents stay complete.
    QVERIFY(!v.getList()->outer);
    QVERIFY(!v.getList()->start().isValid());
}

void TestReader::refMetaType()
{
    const Reader::Ref def;
    QVERIFY(!def.pos.isValid());
    QCOMPARE(def.kind, quint8(Reader::Ref::Use));
    QCOMPARE(def.len, quint16(0));
    // One entry exists per occurrence of an atom in the source, so the size counts. A further
    // field in Ref would have to fit into these 8 bytes.
    QCOMPARE(sizeof(Reader::Ref), size_t(8));
    const QVariant var = QVariant::fromValue(Reader::Ref(RowCol(3, 4), Reader::Ref::Lhs, 5));
    // The lookup by name works because fromValue has registered the type just before. The name
    // must be the fully qualified one.
    QCOMPARE(QMetaType::type("Lisp::Reader::Ref"), qMetaTypeId<Reader::Ref>());
    QCOMPARE(QString(var.typeName()), QString("Lisp::Reader::Ref"));
    const Reader::Ref back = var.value<Reader::Ref>();
    QCOMPARE(back.pos, RowCol(3, 4));
    QCOMPARE(back.kind, quint8(Reader::Ref::Lhs));
    QCOMPARE(back.len, quint16(5));
}

void TestReader::memoryReuse()
{
    // Lists and their element arrays are carved from memory that is reused, and started
    // over once nothing lives in it: a value that lives on is never handed out again.
    const auto project = [](const char* head) {
        QByteArray text;
        for (int i = 0; i < 3000; i++)
            text += "(" + QByteArray(head) + QByteArray::number(i)
                    + " (A B) [C (D E F G H I J K L M N O P Q R S T U V W X Y Z)]" + QByteArray(i % 40, 'x')
                    + " \"s\" 1.5 ((((G)))))\n";
        return text;
    };
    const auto readTop = [](const QByteArray& t) {
        Reader r;
        const bool ok = readText(r, t);
        // The value is handed out while its reader is destroyed, so the tree must be kept alive by
        // the count in the returned Value alone.
        return ok ? r.getTop() : Value();
    };
    const QByteArray one = project("F"), other = project("OTHER");
    Value first = readTop(one);
    QVERIFY(first.type() == Value::List_);
    const QByteArray printed = first.toString(true);
    Value kept = first.getList()->elements.at(2); // one early form lives on alone
    const QByteArray keptText = kept.toString(true);
    QVERIFY2(keptText.startsWith("( F2 "), keptText.constData());
    // Releases the whole tree except for the one form that kept still holds, which leaves a live
    // island in memory that is otherwise free for the next reads.
    first = Value();
    QCOMPARE(kept.toString(true), keptText);
    for (int round = 0; round < 3; round++) {
        const Value again = readTop(other);
        // A different text is read into the freed memory. If the place of the kept form were
        // handed out again, its printed text would change in the next check.
        QVERIFY(again.toString(true).startsWith("( ( OTHER0 "));
        QCOMPARE(kept.toString(true), keptText);
    }
    QVERIFY(consistent(kept));
    kept = Value(); // nothing lives now
    // After the last value is gone the memory may start over from the beginning, and the same
    // source must still give the same text as at first.
    QCOMPARE(readTop(one).toString(true), printed);
}

void TestReader::deepNesting()
{
    const int depth = Reader::maxDepth;
    const QByteArray text = QByteArray(depth, '(') + "A" + QByteArray(depth, ')');
    Reader r;
    QVERIFY(readText(r, text));
    // The depth lists and the list of all forms each add "( " and " )", 4 characters, and A adds
    // one: 4 * (depth + 1) + 1 = 4 * depth + 5.
    QCOMPARE(r.getTop().toString(true).size(), 4 * depth + 5);
    // In the short form each level puts "( " before its element and " ... 1 )" after it, 2 and 8
    // characters, with the single A in the middle.
    QCOMPARE(r.getTop().toString(false).size(), 2 * (depth + 1) + 1 + (depth + 1) * 8);
    QString out;
    QTextStream s(&out);
    r.getTop().print(s, 0);
    s.flush();
    // Each list has just one element and so no successor, which is why neither positions nor line
    // breaks appear.
    QCOMPARE(out, QString(depth, '(') + "A" + QString(depth, ')'));
    QVERIFY(consistent(r.getTop()));
    QCOMPARE(refs(r, "A").size(), 1);

    // unclosed and square variants, then everything is released by the next read
    QVERIFY(!readText(r, QByteArray(depth, '(')));
    QCOMPARE(r.getTop().toString(true), QByteArray("()"));
    // A single ] has to close the full depth at once, down to the square bracket that opened the
    // form.
    QVERIFY(readText(r, "[" + QByteArray(depth - 1, '(') + "]"));
    QCOMPARE(r.getTop().getList()->elements.size(), 1);
    QVERIFY(readText(r, ""));

    // Deeper nesting stops at the first bracket too many; the forms before it stay.
    const QByteArray tooDeep = "(A) FOO\n " + QByteArray(300000, '(') + "B";
    QVERIFY(!readText(r, tooDeep));
    QCOMPARE(r.getError(), QStringLiteral("nesting too deep"));
    // The blank takes column 1, so bracket number k stands at column k + 1. The first one too many
    // is number maxDepth + 1, at column maxDepth + 2. The list of all forms does not count towards
    // the depth.
    QCOMPARE(r.getErrorPos(), RowCol(2, 2 + Reader::maxDepth));
    QCOMPARE(r.getTop().toString(true), QByteArray("( ( A ) FOO )"));
    QVERIFY(refs(r, "B").isEmpty());
}

void TestReader::nullDevice()
{
    QTemporaryDir dir;
    QFile f(dir.filePath("x.lisp"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("(FILECREATED X)\n(F 42)\nSTOP\n");
    // Closing writes the buffered text to disk, so the reader, which opens the file anew by its
    // name, sees all of it.
    f.close();
    Reader r;
    // Without a device the second argument is the path to open, and a file that cannot be opened
    // fails the read with an error text.
    QVERIFY(r.read(nullptr, f.fileName()));
    QCOMPARE(r.getTop().toString(true), QByteArray("( ( FILECREATED X ) ( F 42 ) )"));
    QVERIFY(!r.read(nullptr, dir.filePath("missing.lisp")));
    QCOMPARE(r.getError(), QString("cannot open file"));
}

void TestReader::randomBytes()
{
    // The fixed seed gives the same 2000 inputs on each run, so a failure can be repeated.
    QRandomGenerator gen(4711);
    // Made up mostly of characters with a meaning to the lexer, to get past plain names quickly.
    // It contains a zero byte, so its length comes from sizeof, less one for the terminator, and
    // not from strlen.
    const char alphabet[] = "()[]\"%*. \n\r\tAQE1-+7\0\xe9";
    for (int round = 0; round < 2000; round++) {
        QByteArray text(int(gen.bounded(400)), '\0');
        // Odd rounds draw from all 256 byte values, even ones only from the alphabet above.
        for (int i = 0; i < text.size(); i++)
            text[i] = (round & 1) ? char(gen.bounded(256)) : alphabet[gen.bounded(int(sizeof(alphabet) - 1))];
        Reader r;
        const bool ok = readText(r, text);
        // The return value and the error text must agree whatever the input: success without an
        // error, failure with one.
        QCOMPARE(ok, r.getError().isEmpty());
        QVERIFY(consistent(r.getTop()));
        // The text is not compared; the call only has to get through whatever tree came out, as
        // does print below.
        r.getTop().toString(true);
        QString out;
        QTextStream s(&out);
        r.getTop().print(s, 0);
    }
}

void TestReader::fuzzInputs_data()
{
    QTest::addColumn<QString>("path");
    // The macro has to be a string literal, because it is joined with the next one at compile
    // time.
    const QDir dir(PARENSCOPE_TEST_DATA "/fuzz");
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

// Inputs that once made a read depend on what was read before it. Each is read three times,
// from a fresh reader each time, the last time from a device that delivers three bytes at a
// time: the forms, the error and every occurrence must be the same.
void TestReader::fuzzInputs()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();

    auto digest = [](const Reader& r) {
        QString out = r.getError() + QString(" %1:%2\n").arg(r.getErrorPos().row()).arg(r.getErrorPos().col());
        QTextStream s(&out);
        r.getTop().print(s, 0);
        s.flush();
        QStringList lines;
        for (auto i = r.getXref().begin(); i != r.getXref().end(); ++i)
            for (const Reader::Ref& ref : i.value())
                lines << QString("%1 %2:%3 %4 %5").arg(QString::fromLatin1(i.key())).arg(ref.pos.row())
                         .arg(ref.pos.col()).arg(ref.kind).arg(ref.len);
        // The order in which the table yields its atoms carries no meaning, so the lines are
        // sorted before two reads are compared.
        lines.sort();
        return out + '\n' + lines.join('\n');
    };

    // hands out at most three bytes per read, as a pipe may
    class Pieces : public QIODevice
    {
    public:
        explicit Pieces(const QByteArray& d) : d_data(d) {}
        bool isSequential() const override { return true; }
    protected:
        qint64 readData(char* out, qint64 max) override
        {
            // Data and nothing alternate, starting with data. A 0 from a sequential device can
            // mean that nothing is ready yet, so a reader that took the first one for the end
            // would lose the rest of the input.
            d_pause = !d_pause;
            if (!d_pause)
                return 0;
            // Limited by the space offered, by the piece size and by what is left, so at the end
            // this gives 0 as well.
            const qint64 n = qMin(qMin(max, qint64(3)), qint64(d_data.size() - d_pos));
            std::memcpy(out, d_data.constData() + d_pos, size_t(n));
            d_pos += int(n);
            return n;
        }
        qint64 writeData(const char*, qint64) override { return -1; }
    private:
        QByteArray d_data;
        int d_pos = 0;
        bool d_pause = false;
    };

    Reader first;
    const bool ok = readText(first, bytes);
    const QString expected = digest(first);
    Reader second;
    QCOMPARE(readText(second, bytes), ok);
    QCOMPARE(digest(second), expected);
    Pieces pieces(bytes);
    // Unbuffered keeps the buffer of QIODevice out of the way, so the small pieces reach the
    // reader as they are.
    QVERIFY(pieces.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    Reader third;
    QCOMPARE(third.read(&pieces, "test.lisp"), ok);
    QCOMPARE(digest(third), expected);
}

void TestReader::benchSources()
{
    const QString root = QString(PARENSCOPE_SHARED_DIR) + "/bench/medley";
    if (!QFileInfo(root).isDir())
        QSKIP("no bench sources at ../shared/bench/medley");
    int files = 0, withRefs = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        Reader r;
        // The result is not checked: a source may fail to read, but it must still leave a proper,
        // consistent tree.
        r.read(&f, f.fileName());
        QCOMPARE(r.getTop().type(), Value::List_);
        QVERIFY(consistent(r.getTop()));
        files++;
        if (!r.getXref().isEmpty())
            withRefs++;
    }
    QVERIFY(files > 0);
    // At least nine files in ten must have recorded something, computed in integers: 9 of 10
    // passes with 90 >= 90, 8 of 10 fails with 80 < 90.
    QVERIFY2(withRefs * 10 >= files * 9, qPrintable(QString("%1 of %2 files recorded occurrences").arg(withRefs).arg(files)));
}

// Every source of the real project reads without a crash, and a function that the text
// shows defined under a DEFINEQ at the start of a line is recorded as a definition there.
void TestReader::corpusDefinitions()
{
    const QString root = QString(PARENSCOPE_SHARED_DIR) + "/corpus/lispusers";
    if (!QFileInfo(root).isDir())
        QSKIP("no real project at ../shared/corpus/lispusers");
    int sources = 0, checked = 0;
    QDirIterator it(root, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        if (!bytes.startsWith("(FILECREATED"))
            continue;
        sources++;
        Reader r;
        // readAll has moved the file to its end, so the reader would find nothing without this.
        f.seek(0);
        r.read(&f, f.fileName());
        QCOMPARE(r.getTop().type(), Value::List_);

        // The first "(DEFINEQ" at a line start, then the head of the next list: its name
        // and where it stands. CR and LF each end a line; control bytes and bytes from 128
        // up are dropped and take no column.
        auto dropped = [](char c) { return !(isprint(uchar(c)) || isspace(uchar(c))); };
        int at = -1;
        // Position 0 is excluded because there is no byte before it to test, and the same
        // condition ends the loop when indexOf returns -1.
        for (int k = bytes.indexOf("(DEFINEQ"); k > 0 && at < 0; k = bytes.indexOf("(DEFINEQ", k + 1))
            if (bytes[k - 1] == '\r' || bytes[k - 1] == '\n')
                at = k;
        if (at < 0)
            continue;
        // Skips the 8 characters of "(DEFINEQ". If anything but a list follows the white space,
        // the file is left out of the check.
        int i = at + 8;
        while (i < bytes.size() && (isspace(uchar(bytes[i])) || dropped(bytes[i])))
            i++;
        if (i >= bytes.size() || bytes[i] != '(')
            continue;
        i++;
        while (i < bytes.size() && dropped(bytes[i]))
            i++;
        const int nameStart = i;
        QByteArray name;
        for (; i < bytes.size() && !Lexer::isBreakChar(bytes[i]) && bytes[i] != '%'; i++)
            if (!dropped(bytes[i]))
                name += bytes[i];
        // A name with an escape would have to be decoded before the lookup, so such files are
        // passed over, as are empty names and names cut off by the end of the file.
        if (name.isEmpty() || i >= bytes.size() || bytes[i] == '%')
            continue;
        // Counts the position independently of the reader, from the raw bytes up to the name, so
        // that the two can be compared.
        int row = 1, col = 1;
        for (int k = 0; k < nameStart; k++) {
            if (bytes[k] == '\r' || bytes[k] == '\n')
                row++, col = 1;
            else if (!dropped(bytes[k]))
                col++;
        }
        // A read that stopped in or above this row may not have reached the definition, so nothing
        // can be demanded of it.
        if (!r.getError().isEmpty() && r.getErrorPos().row() <= quint32(row))
            continue;
        const QList<Reader::Ref> defs = r.getXref().value(Lexer::getSymbol(name).constData());
        bool found = false;
        for (const Reader::Ref& ref : defs)
            if (ref.kind == Reader::Ref::Func && ref.pos.row() == quint32(row)
                    && ref.pos.col() == quint32(col))
                found = true;
        QVERIFY2(found, qPrintable(f.fileName() + ": " + name + " at row " + QString::number(row)));
        checked++;
    }
    QVERIFY(sources > 0);
    // With so many files skipped along the way, this makes sure that at least one definition was
    // really compared.
    QVERIFY(checked > 0);
}

// Supplies a main without any GUI, so the test runs without a display. The moc output has to be
// included after it because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestReader)
#include "tst_reader.moc"
