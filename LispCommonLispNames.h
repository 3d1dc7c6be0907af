#ifndef LISPCOMMONLISPNAMES_H
#define LISPCOMMONLISPNAMES_H

// The external symbols of the COMMON-LISP package that name a function, a macro or a
// special operator, and those that name a variable or a constant: what every Common Lisp
// file of a Medley tree may call or read without defining it. Zero-terminated byte strings,
// upper case, without the package prefix; clients intern each row with
// Lisp::Lexer::getSymbol.

namespace Lisp {
namespace CommonLispNames {

enum : int { functionCount = 752, variableCount = 114 };

extern const char* const functions[]; // functionCount rows, in order
extern const char* const variables[]; // variableCount rows, in order

} // namespace CommonLispNames
} // namespace Lisp

#endif // LISPCOMMONLISPNAMES_H
