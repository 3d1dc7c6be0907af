#ifndef LISPHIGHLIGHTER_H
#define LISPHIGHLIGHTER_H

#include "LispSyntax.h"

#include <QMap>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QColor;
class QTextDocument;

namespace Lisp
{
    // Colours Interlisp text line by line. Each line is lexed on its own in fragment mode,
    // with the syntax of the file shown; the block state carries an open string, the
    // parenthesis level, an open comment and open "#|" comments to the next line.
    class Highlighter : public QSyntaxHighlighter
    {
        Q_OBJECT
    public:
        enum Style { NumberStyle, StringStyle, FunctionStyle, VariableStyle, AtomStyle,
                     KeywordStyle, BracketStyle, CommentStyle, StyleCount };

        explicit Highlighter(QTextDocument* parent);
        // The colour text of the style is drawn in (other views use the same palette).
        static QColor styleColour(Style style);

        // 'symbol' is the data pointer of a name interned with Lexer::getSymbol.
        void addFunction(const char* symbol);
        void addVariable(const char* symbol);
        // The lexical syntax of the text; takes effect as lines are coloured next, so it is
        // set before the text.
        void setSyntax(Syntax s) { d_syntax = s; }
        Syntax syntax() const { return d_syntax; }

    protected:
        void highlightBlock(const QString& text) override;

    private:
        Q_DISABLE_COPY(Highlighter)

        const QTextCharFormat& atomFormat(const char* symbol) const;

        QTextCharFormat d_formats[StyleCount];
        QTextCharFormat d_none;
        QSet<const char*> d_keywords;
        QSet<const char*> d_functions;
        QSet<const char*> d_variables;
        QMap<int, quint8> d_brackets; // line (from 1) of an unmatched "[" -> level before it
        Syntax d_syntax = Syntax::Interlisp;
    };
}

#endif // LISPHIGHLIGHTER_H
