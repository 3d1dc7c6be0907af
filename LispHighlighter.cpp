#include "LispHighlighter.h"

#include "LispLexer.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>

using namespace Lisp;

namespace
{
    // Bits 24 to 30 count the "#|" comments open at the end of a line (Common Lisp files).
    enum : int { InStringBit = 1, LevelShift = 8, CommentShift = 16, BlockShift = 24, BlockMax = 127 };

    bool isWhiteSpace(char ch)
    {
        return ch == ' ' || (ch >= '\t' && ch <= '\r');
    }
}

namespace
{
    const struct { Highlighter::Style style; QRgb colour; bool bold; } s_styles[] = {
        { Highlighter::NumberStyle, qRgb(0, 153, 153), false },
        { Highlighter::StringStyle, qRgb(208, 16, 64), false },
        { Highlighter::FunctionStyle, qRgb(68, 85, 136), true },
        { Highlighter::VariableStyle, qRgb(153, 0, 115), true },
        { Highlighter::AtomStyle, qRgb(0, 0, 0), false },
        { Highlighter::KeywordStyle, qRgb(153, 0, 0), true },
        { Highlighter::BracketStyle, qRgb(153, 0, 0), true },
        { Highlighter::CommentStyle, qRgb(153, 153, 136), false },
    };
}

QColor Highlighter::styleColour(Style style)
{
    for (const auto& row : s_styles)
        if (row.style == style)
            return QColor(row.colour);
    return QColor(Qt::black);
}

Highlighter::Highlighter(QTextDocument* parent) : QSyntaxHighlighter(parent)
{
    for (const auto& row : s_styles) {
        QTextCharFormat& f = d_formats[row.style];
        f.setFontWeight(QFont::Normal);
        f.setForeground(QBrush(Qt::black));
        f.setBackground(QBrush(Qt::transparent));
        f.setForeground(QBrush(QColor(row.colour)));
        if (row.bold)
            f.setFontWeight(QFont::Bold);
    }
    // Fixed once from the document's font as it is now. A font sized in pixels has no
    // point size; its brackets then keep the document's size.
    const int pointSize = parent ? parent->defaultFont().pointSize() : -1;
    if (pointSize > 0)
        d_formats[BracketStyle].setFontPointSize(pointSize * 1.2);

    for (const char* name : { "NIL", "T", "LAMBDA", "NLAMBDA" })
        d_keywords.insert(Lexer::getSymbol(QByteArray(name)).constData());
}

void Highlighter::addFunction(const char* symbol)
{
    d_functions.insert(symbol);
}

void Highlighter::addVariable(const char* symbol)
{
    d_variables.insert(symbol);
}

const QTextCharFormat& Highlighter::atomFormat(const char* symbol) const
{
    if (d_keywords.contains(symbol))
        return d_formats[KeywordStyle];
    if (d_functions.contains(symbol))
        return d_formats[FunctionStyle];
    if (d_variables.contains(symbol))
        return d_formats[VariableStyle];
    return d_formats[AtomStyle];
}

// Characters of a line beyond this are left plain: the layout of a line with hundreds of
// thousands of format ranges (a whole file written on one line) takes Qt many seconds,
// while the state carried to the next line is still computed from the whole line.
static const int s_colouredLength = 100000;

void Highlighter::highlightBlock(const QString& text)
{
    const int previous = qMax(previousBlockState(), 0);
    bool inString = previous & InStringBit;
    quint8 level = quint8(previous >> LevelShift);
    quint8 commentLevel = quint8(previous >> CommentShift);
    int blocks = (previous >> BlockShift) & BlockMax;

    const int line = currentBlock().blockNumber() + 1;
    for (auto i = d_brackets.upperBound(line); i != d_brackets.end();)
        i = d_brackets.erase(i);

    // One byte per character, so that columns of ASCII text are character positions.
    const QByteArray bytes = text.toLatin1();
    Lexer lex;
    lex.setIgnoreComments(false);
    lex.setFragMode(true);
    lex.setSyntax(d_syntax);
    lex.setStream(bytes, QString());

    // Offset after the previous token; places tokens whose column is held at the limit of
    // the position field.
    int end = 0;

    if (blocks > 0) {
        // the line goes on with a "#|" comment of the lines above
        const Token rest = lex.readBlockCommentRest(&blocks);
        setFormat(0, qMin(int(rest.len), s_colouredLength), d_formats[CommentStyle]);
        if (blocks > 0) {
            setCurrentBlockState((previous & ~(BlockMax << BlockShift)) | (qMin(blocks, int(BlockMax)) << BlockShift));
            return;
        }
        end = rest.len;
    }

    if (inString) {
        bool closed = false;
        const Token rest = lex.readStringRest(&closed);
        setFormat(0, qMin(int(rest.len), s_colouredLength), d_formats[StringStyle]);
        if (!closed) {
            setCurrentBlockState(previous);
            return;
        }
        inString = false;
        end = rest.len;
    }

    for (Token t = lex.nextToken(); t.isValid(); t = lex.nextToken()) {
        const bool inComment = commentLevel != 0;
        int len = t.len;
        Style style = AtomStyle;
        const QTextCharFormat* format = nullptr;
        switch (t.type) {
        case Token::Lpar:
            ++level;
            style = BracketStyle;
            break;
        case Token::Rpar:
            if (inComment && level == commentLevel)
                commentLevel = 0;
            --level;
            style = BracketStyle;
            break;
        case Token::Lbrack:
            d_brackets.insert(line, level);
            ++level;
            style = BracketStyle;
            break;
        case Token::Rbrack:
            style = BracketStyle;
            if (!d_brackets.isEmpty()) {
                auto last = std::prev(d_brackets.end());
                level = last.value();
                d_brackets.erase(last);
                if (level <= commentLevel)
                    commentLevel = 0;
            }
            break;
        case Token::CommentStart:
            ++level;
            style = CommentStyle;
            if (commentLevel == 0)
                commentLevel = level;
            break;
        case Token::StringStart: {
            bool closed = false;
            len += lex.readStringRest(&closed).len;
            inString = !closed;
            style = StringStyle;
            break;
        }
        case Token::Atom:
            if (!inComment)
                format = &atomFormat(t.val.constData());
            break;
        case Token::Float:
        case Token::Integer:
            style = NumberStyle;
            break;
        case Token::Comment:
            // ";" and "#|" comments of Common Lisp files; a "#|" one may stay open
            style = CommentStyle;
            blocks = qMin(lex.openBlockComments(), int(BlockMax));
            break;
        default:
            format = &d_none;
            break;
        }
        if (!format)
            format = &d_formats[inComment ? CommentStyle : style];

        int start = int(t.pos.col()) - 1;
        if (t.pos.col() >= RowCol::MaxCol) {
            start = end;
            while (start < bytes.size() && isWhiteSpace(bytes.at(start)))
                ++start;
        }
        if (start < s_colouredLength)
            setFormat(start, qMin(len, s_colouredLength - start), *format);
        end = start + len;
    }

    setCurrentBlockState((inString ? InStringBit : 0) | (level << LevelShift)
                         | (commentLevel << CommentShift) | (blocks << BlockShift));
}
