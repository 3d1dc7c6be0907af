#include "LispLexer.h"

#include <QFile>
#include <QHash>

using namespace Lisp;

char Lexer::s_lastChar = 0;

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

    inline quint8 classOf(char ch) { return s_class.c[quint8(ch)]; }
    inline bool isSpace(char ch) { const quint8 k = classOf(ch); return k == Space || k == NewLine; }
    inline bool isDelimiter(char ch) { const quint8 k = classOf(ch); return k == Space || k == NewLine || k == Delim; }
    inline bool isDigit(char ch) { return classOf(ch) == Digit; }

    // The table is never emptied; it is allocated once and intentionally outlives every value.
    QHash<QByteArray, QByteArray>& symbols()
    {
        static QHash<QByteArray, QByteArray>* s_symbols = new QHash<QByteArray, QByteArray>();
        return *s_symbols;
    }
}

Lexer::Lexer(QObject* parent)
    : QObject(parent), d_in(nullptr), d_ownsIn(false), d_data(nullptr), d_off(0), d_end(0),
      d_row(0), d_col(0), d_ignoreComments(true), d_fragMode(false)
{
}

Lexer::~Lexer()
{
}

void Lexer::resetInput()
{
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
            if (s_lastChar == '%') {
                // stands for the dropped byte, so it takes its column like any character
                d_col++;
                return ' ';
            }
            continue;
        case NewLine:
            d_row++;
            d_col = 1;
            s_lastChar = '\n';
            return '\n';
        default:
            d_col++;
            s_lastChar = ch;
            return ch;
        }
    }
}

void Lexer::ungetChar(char ch)
{
    if (ch == 0)
        return;
    Q_ASSERT_X(classOf(ch) != Drop, "Lexer::ungetChar", "only delivered characters are pushed back");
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

Token Lexer::token(quint16 type, int len, const QByteArray& val) const
{
    Token t(type, d_startPos, val);
    t.len = quint16(qMin(len, 0xffff));
    t.sourcePath = d_sourcePath;
    return t;
}

Token Lexer::nextToken()
{
    if (!d_tokenPushBack.isEmpty())
        return d_tokenPushBack.takeLast();
    for (;;) {
        Token t = nextTokenImp();
        if (t.type != Token::Comment || !d_ignoreComments)
            return t;
    }
}

void Lexer::unget(const Token& t)
{
    d_tokenPushBack.append(t);
}

Token Lexer::nextTokenImp()
{
    // White space is skipped; the token starts where its first character was read.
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
        return token(Token::EoF, 0);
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
            return token(Token::StringStart, 1);
        return readString();
    }
    switch (ch) {
    case '(':
        if (peekByte(0) == '*') {
            get();
            if (d_fragMode)
                return token(Token::CommentStart, 2);
            return readComment();
        }
        return token(Token::Lpar, 1);
    case ')':
        return token(Token::Rpar, 1);
    case '[':
        return token(Token::Lbrack, 1);
    case ']':
        return token(Token::Rbrack, 1);
    default:
        return readAtom(ch);
    }
}

Token Lexer::readAtom(char first)
{
    d_text.clear();
    int escapes = 0;
    char ch = first ? first : get();
    while (ch != 0) {
        if (ch == '%') {
            escapes++;
            ch = get();
            if (ch == 0)
                break;
        } else if (isDelimiter(ch)) {
            ungetChar(ch);
            break;
        }
        d_text.append(ch);
        ch = get();
    }
    const QByteArray name = getSymbol(QByteArray::fromRawData(d_text.constData(), d_text.size()));
    return token(Token::Atom, d_text.size() + escapes, name);
}

Token Lexer::readNumber(char first)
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
                    return token(Token::Invalid, d_text.size(), "invalid decimal number");
                bool ok = false;
                QByteArray(d_text.constData(), d_text.size() - 1).toLongLong(&ok, 8);
                if (!ok)
                    return token(Token::Invalid, d_text.size(), "invalid octal number");
                return token(Token::Integer, d_text.size(), QByteArray(d_text.constData(), d_text.size()));
            }
            if (ch == '.')
                state = 3;
            else if (ch == 'E')
                state = 4;
            else if (isDelimiter(ch)) {
                d_text.removeLast();
                ungetChar(ch);
                return token(Token::Integer, d_text.size(), QByteArray(d_text.constData(), d_text.size()));
            } else if (!isDigit(ch))
                goto asAtom;
            break;
        case 3:
        case 5:
            if (state == 3 && ch == 'E')
                state = 4;
            else if (isDelimiter(ch)) {
                d_text.removeLast();
                ungetChar(ch);
                const QByteArray text(d_text.constData(), d_text.size());
                bool ok = false;
                text.toDouble(&ok);
                if (!ok)
                    return token(Token::Invalid, text.size(), "invalid float");
                return token(Token::Float, text.size(), text);
            } else if (!isDigit(ch))
                goto asAtom;
            break;
        case 4:
            if (ch == '+' || ch == '-' || isDigit(ch))
                state = 5;
            else
                return token(Token::Invalid, d_text.size(), "invalid exponent");
            break;
        }
    }
asAtom:
    // not a number after all: everything read is read again as an atom
    {
        const QByteArray text(d_text.constData(), d_text.size());
        ungetChars(text.constData(), text.size());
    }
    return readAtom(0);
}

Token Lexer::readString()
{
    // the opening quote has been read
    d_text.clear();
    d_text.append('"');
    int escapes = 0;
    bool closed = false;
    for (;;) {
        char ch = get();
        if (ch == 0)
            break;
        if (ch == '%') {
            escapes++;
            ch = get();
            if (ch == 0)
                break;
            d_text.append(ch);
            continue;
        }
        d_text.append(ch);
        if (ch == '"') {
            closed = true;
            break;
        }
    }
    const int len = d_text.size() + escapes;
    if (!closed)
        return token(Token::Invalid, len, "unterminated string");
    return token(Token::String, len, QByteArray(d_text.constData(), d_text.size()));
}

Token Lexer::readStringRest(bool* closed)
{
    d_text.clear();
    int escapes = 0;
    bool found = false;
    for (;;) {
        char ch = get();
        if (ch == 0)
            break;
        if (ch == '%') {
            escapes++;
            ch = get();
            if (ch == 0)
                break;
            d_text.append(ch);
            continue;
        }
        d_text.append(ch);
        if (ch == '"') {
            found = true;
            break;
        }
    }
    if (closed)
        *closed = found;
    return token(Token::String, d_text.size() + escapes, QByteArray(d_text.constData(), d_text.size()));
}

Token Lexer::readComment()
{
    // "(*" has been read; brackets nest, strings hide brackets, "%" escapes one character
    d_text.clear();
    d_text.append('(');
    d_text.append('*');
    int escapes = 0;
    int depth = 0;
    bool inString = false;
    QVarLengthArray<int, 32> saved;
    for (;;) {
        char ch = get();
        if (ch == 0)
            return token(Token::Invalid, d_text.size() + escapes, "unterminated comment");
        if (ch == '%') {
            escapes++;
            ch = get();
            if (ch == 0)
                return token(Token::Invalid, d_text.size() + escapes, "unterminated comment");
            d_text.append(ch);
            continue;
        }
        if (ch == '"') {
            inString = !inString;
        } else if (!inString) {
            if (ch == '(') {
                depth++;
            } else if (ch == '[') {
                saved.append(depth);
                depth++;
            } else if (ch == ']') {
                if (saved.isEmpty()) {
                    // left for the enclosing lists to close as a super-bracket
                    ungetChar(ch);
                    d_text.append(')');
                    break;
                }
                depth = saved.last();
                saved.removeLast();
            } else if (ch == ')') {
                if (depth == 0) {
                    d_text.append(ch);
                    if (!saved.isEmpty())
                        return token(Token::Invalid, d_text.size() + escapes, "unterminated bracket in comment");
                    break;
                }
                depth--;
            }
        }
        d_text.append(ch);
    }
    const int len = d_text.size() + escapes;
    if (d_ignoreComments)
        return token(Token::Comment, len); // dropped by nextToken, so the text is not kept
    return token(Token::Comment, len, QByteArray(d_text.constData(), d_text.size()));
}

QByteArray Lexer::getSymbol(const QByteArray& name)
{
    if (name.isEmpty())
        return QByteArray();
    QHash<QByteArray, QByteArray>& table = symbols();
    QHash<QByteArray, QByteArray>::iterator it = table.find(name);
    if (it != table.end() && !it.value().isEmpty())
        return it.value();
    // a deep copy, since 'name' may only wrap the caller's characters
    const QByteArray stored(name.constData(), name.size());
    if (it != table.end())
        it.value() = stored;
    else
        table.insert(stored, stored);
    return stored;
}

QByteArrayList Lexer::getAllSymbols()
{
    return symbols().values();
}

bool Lexer::isBreakChar(char ch)
{
    return isDelimiter(ch);
}
