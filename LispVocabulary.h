#ifndef LISPVOCABULARY_H
#define LISPVOCABULARY_H

// The vocabulary of the Interlisp system that the source view colours: the names of the
// system's functions and of its global variables, as zero-terminated byte strings.
// Clients intern each row with Lisp::Lexer::getSymbol before using it as an atom.

namespace Lisp {
namespace Vocabulary {

enum : int { functionCount = 681, variableCount = 116 };

extern const char* const functions[]; // functionCount rows
extern const char* const variables[]; // variableCount rows

} // namespace Vocabulary
} // namespace Lisp

#endif // LISPVOCABULARY_H
