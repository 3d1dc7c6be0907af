#ifndef LISPLEXER_H
#define LISPLEXER_H

#include "LispRowCol.h"
#include "LispSyntax.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QString>
#include <QVarLengthArray>
#include <QVector>

class QIODevice;

namespace Lisp
{
    struct Token
    {
        enum Type {
            Invalid = 0, EoF = 1, Lpar = 2, Rpar = 3, Lbrack = 4, Rbrack = 5, String = 6,
            Atom = 7, Float = 8, Integer = 9, Comment = 10, CommentStart = 11, StringStart = 12
        };

        quint16 type;
        quint16 len;
        RowCol pos;
        QByteArray val;
        QString sourcePath;

        Token(quint16 t = Invalid, RowCol p = RowCol(), const QByteArray& v = QByteArray())
            : type(t), len(0), pos(p), val(v) {}

        bool isValid() const { return type != Invalid && type != EoF; }
        bool isEof() const { return type == EoF; }
    };

    // Turns Interlisp source bytes into tokens stamped with their positions. The input is
    // read into the lexer's own buffer and lexed from memory; characters pushed back live
    // in a separate stack of the lexer, so they survive the end of any input. A lexer is used
    // by one thread at a time, the one that gave it its input; lexers on different threads
    // run side by side.
    class Lexer : public QObject
    {
    public:
        explicit Lexer(QObject* parent = nullptr);
        ~Lexer() override;

        // Reads from 'in' (not owned); with a null device opens 'sourcePath' itself.
        bool setStream(QIODevice* in, const QString& sourcePath);
        void setStream(const QByteArray& code, const QString& sourcePath);

        Token nextToken();
        void unget(const Token& t);

        // Frag mode: the rest of a string begun on an earlier line or by a StringStart token,
        // up to and including the next unescaped double quote or the end of input. 'closed'
        // tells whether that quote was found (an escaped quote at the end does not close).
        Token readStringRest(bool* closed = nullptr);

        // Frag mode: the rest of a "#|...|#" comment that is 'depth' levels deep at the
        // current position, up to the "|#" that closes it or the end of input. 'depth' is
        // left at the levels still open (0 when it closed).
        Token readBlockCommentRest(int* depth);
        // The levels of "#|" left open by the last comment token read in frag mode.
        int openBlockComments() const { return d_openBlocks; }

        void setSyntax(Syntax s);
        Syntax syntax() const { return d_syntax; }
        void setIgnoreComments(bool on) { d_ignoreComments = on; }
        void setFragMode(bool on) { d_fragMode = on; }
        bool isIgnoreComments() const { return d_ignoreComments; }
        bool isFragMode() const { return d_fragMode; }

        // Process-wide symbol table: equal names give the same character data. Any thread
        // may intern at any time; a name has one symbol in the process, whichever thread
        // met it first.
        static QByteArray getSymbol(const QByteArray& name);
        static QByteArrayList getAllSymbols();
        static bool isBreakChar(char ch);

    private:
        Q_DISABLE_COPY(Lexer)
        friend class Reader;

    public:
        // An entry of the symbol table; it never moves and never changes once made, so any
        // thread may read it.
        struct Symbol
        {
            const char* data = ""; // name.constData(), kept at hand for the reader
            QByteArray name;
            quint32 order = 0;     // how many symbols were made before this one
        };
    private:
        struct SymbolTable;
        struct NameCache;
        static NameCache* threadNameCache();
        static SymbolTable* symbolShards();

        // The token being read, without the copies of shared data that a Token carries;
        // the reader consumes these directly, nextToken() turns them into Tokens.
        struct Lexeme
        {
            quint16 type = Token::EoF;
            quint16 len = 0;
            RowCol pos;
            Symbol* atom = nullptr;           // the interned name of an Atom
            QByteArray val;                   // text of other kinds, message of Invalid
            // An Integer of plain decimal digits taken straight from the input has no 'val'
            // but points at its digits.
            const char* text = nullptr;
            int textLen = 0;
        };
        // Inline, as the reader asks for every token this way; pushed-back tokens and the
        // comments passed over are left to nextLexemeRest().
        const Lexeme& nextLexeme()
        {
            if (Q_LIKELY(d_tokenPushBack.isEmpty())) {
                lex();
                if (Q_LIKELY(d_lx.type != Token::Comment || !d_ignoreComments))
                    return d_lx;
            }
            return nextLexemeRest();
        }
        const Lexeme& nextLexemeRest();
        Token toToken() const;
        void lex();
        int skipBlanksInBuffer(int off, quint32& row, quint32& col, char& last) const;
        bool takeTokenInBuffer(int off, quint32 row, quint32 col);
        void lexByCharacter();
        void set(quint16 type, int len);
        void setText(quint16 type, int len);
        void setError(int len, const char* message);
        static Symbol* intern(const char* name, int len);
        Symbol* internFolded(const char* name, int len);
        static Symbol* intern(NameCache* cache, const char* name, int len);
        static Symbol* lookup(const char* name, int len, quint32 hash);

        inline char get();
        inline int takeRun(const bool* table, const char*& start);
        void ungetChar(char ch);
        void ungetChars(const char* text, int len);
        int peekByte(int i);
        bool fill();
        void resetInput();
        void readAtom(char first);
        bool startsSpecially(int off) const;
        bool starOpensComment();
        bool lexCommonLispStart(char first);
        void readCharacterName();
        bool readBarRun(int* escapes);
        void readLineComment();
        bool readBlockChars(int* depth);
        inline bool isAtomEnd(char ch) const;
        void readNumber(char first);
        bool readStringChars(int* escapes);
        void readString();
        void readComment();
        bool lexComment(int start, quint32 row, quint32 col);

        QIODevice* d_in;
        bool d_ownsIn;
        QByteArray d_buf;           // bytes read from the input and not yet consumed from d_off
        const char* d_data;
        int d_off;
        int d_end;
        QVarLengthArray<char, 64> d_pushBack;  // pushed-back characters, the last one is read first
        QVarLengthArray<char, 512> d_text;     // text of the token being read, reused between tokens
        // Unclamped position of the next character; tokens get it held at the RowCol limits.
        quint32 d_row;
        quint32 d_col;
        RowCol d_startPos;
        QString d_sourcePath;
        QVector<Token> d_tokenPushBack;
        Lexeme d_lx;
        NameCache* d_names;         // the caches of the thread reading, set with each input
        bool d_ignoreComments;
        bool d_fragMode;
        Syntax d_syntax;
        char d_escape;      // "%", or "\" in Common Lisp files
        int d_openBlocks;
        char d_lastChar;    // the last character delivered (see the top of LispLexer.cpp)
    };
}

Q_DECLARE_TYPEINFO(Lisp::Token, Q_MOVABLE_TYPE);

#endif // LISPLEXER_H
