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
        // Files whose header names the XCL readtable: "\" escapes instead of "%", "|...|"
        // runs in atoms, ";" and "#|...|#" comments, "#\" atoms as above, and brackets are
        // plain characters.
        CommonLisp
    };
}

#endif // LISPSYNTAX_H
