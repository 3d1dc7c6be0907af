#ifndef LISPSYNTAX_H
#define LISPSYNTAX_H

#include <QtGlobal>

namespace Lisp
{
    // The lexical syntax a file is read with; its header names it (see LispFileHeader).
    enum class Syntax : quint8 {
        // Files that begin with their FILECREATED form: "%" escapes, "(*" comments.
        Interlisp,
        // Files with a DEFINE-FILE-INFO header and the Interlisp readtable: as above, and an
        // atom that begins with "#\" takes the next character as it stands.
        InterlispFile,
        // Files whose header names the XCL or LISP readtable: "\" escapes instead of "%",
        // "|...|" runs in atoms, ";" and "#|...|#" comments, "#\" atoms as above, brackets
        // are plain characters, and the letters of a name that are not escaped are taken in
        // capitals.
        CommonLisp
    };
}

#endif // LISPSYNTAX_H
