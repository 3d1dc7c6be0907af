#ifndef LISPFACE_H
#define LISPFACE_H

// A definition's face: what a reader of a name asks first. The analysis notes where the
// argument list, a variable's value and the first body form stand and what shape the
// argument list has (noteDefinition, noteMacro, on the run's threads); the face itself is
// made when asked for, from the file's text at those places.

#include "LispReader.h"
#include "LispRelations.h"
#include "LispSyntax.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace Lisp
{
    // How a function takes its arguments, as its definition writes them.
    enum class LambdaShape : quint8 {
        None,            // no argument list: a variable, a record, a macro (= . OTHER)
        Spread,          // Interlisp (LAMBDA (A B) ...): each argument bound, missing ones NIL
        NoSpread,        // (LAMBDA N ...): the number of arguments bound, each one by ARG
        NLambda,         // (NLAMBDA (A B) ...): the arguments unevaluated, spread
        NLambdaNoSpread, // (NLAMBDA X ...): the list of unevaluated arguments bound to X
        LambdaList,      // a Common Lisp lambda list: &OPTIONAL, &REST, &KEY, &AUX
        MacroLambdaList, // a macro's, with &BODY, &WHOLE and &ENVIRONMENT besides
        MacroArgs        // an Interlisp MACRO property's (ARGS . BODY) or (ARG . BODY)
    };
    enum { LambdaShapeCount = 8 };
    // "" "LAMBDA" "LAMBDA no-spread" "NLAMBDA" "NLAMBDA no-spread" "lambda list"
    // "macro lambda list" "macro arguments"
    const char* lambdaShapeName(LambdaShape);

    // What a parameter of an argument list stands for.
    enum class ParamKind : quint8 { Required, Optional, Rest, Key, Aux, Whole, Environment, NoSpread };
    // "required" "optional" "rest" "key" "aux" "whole" "environment" "no-spread"
    const char* paramKindName(ParamKind);

    // A parameter as written, with its place in the face's signature line.
    struct Parameter
    {
        QString text;    // as written, white space made single: X, (B 1), ((:KEY K) 2)
        QString name;    // the variable: X, B, K
        ParamKind kind = ParamKind::Required;
        int offset = 0;  // of text in the signature line
    };

    // A file's shown text (decode) with the start of each line, for the reader's rows and
    // columns.
    class SourceText
    {
    public:
        SourceText() = default;
        explicit SourceText(const QString& decoded);
        static SourceText fromBytes(const QByteArray& bytes);

        const QString& text() const { return d_text; }
        bool isEmpty() const { return d_text.isEmpty(); }
        // The offset in text() of the character at 'pos'; -1 when the text has no such
        // row or column.
        int offset(RowCol pos) const;

    private:
        QString d_text;
        QVector<int> d_starts;
    };

    struct Face
    {
        DefKind kind = DefKind::None;
        LambdaShape shape = LambdaShape::None;
        QString name;       // as written at the definition
        // (NAME A B) for functions and macros; the name alone for the others
        QString signature;
        // the first comment after the argument list (an Interlisp (* ...) comment, a
        // Common Lisp ";" comment or doc string), escapes resolved, white space made single
        QString comment;
        QString value;      // a variable's initial value form, shortened
        QStringList fields; // a record's fields
        QVector<Parameter> parameters; // the lambda-list keywords left out
        Arity arity;

        bool isValid() const { return kind != DefKind::None; }
        // The parameter that the argument at 'argument' (0-based) of a call fills: -1 when
        // none does. 'keyword' is the keyword argument written before it, if any
        // (:TEST), for the &KEY parameters.
        int activeParameter(int argument, const QString& keyword = QString()) const;
    };

    // The value shortened to this many characters (and "...").
    enum { FaceValueLength = 60 };

    // The face of a definition of a file read with 'syntax', from the file's text;
    // 'fileDefinitions' are the file's (a record's fields are among them).
    Face makeFace(const Definition& def, const SourceText& text, Syntax syntax,
                  const QVector<Definition>& fileDefinitions);

    namespace Faces
    {
        // For the analysis: notes in 'def' where its face stands. The definition is named
        // by element nameIndex of 'form' (a DEFINEQ entry (NAME DEF) has it at 0).
        void noteDefinition(Definition& def, const Reader::List* form, int nameIndex);
        // A MACRO property whose value is element valueIndex of 'form'.
        void noteMacro(Definition& def, const Reader::List* form, int valueIndex);
        // Makes the tables, once; the analysis calls it before its threads start.
        void prepare();
    }
}

#endif // LISPFACE_H
