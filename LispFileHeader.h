#ifndef LISPFILEHEADER_H
#define LISPFILEHEADER_H

#include "LispSyntax.h"

#include <QByteArray>

namespace Lisp
{
    // What the first bytes of a file tell about it. The bytes are looked at as the decoded
    // text shows them: control bytes and bytes from 128 up are dropped, CR is a line end.
    struct FileHeader
    {
        enum Kind {
            Other,          // neither form below: not a source file
            FileCreated,    // begins with "(FILECREATED"
            DefineFileInfo, // a DEFINE-FILE-INFO header, then the FILECREATED form of a source
            Compiled,       // a DEFINE-FILE-INFO header, then a compiled file's FILECREATED form
            HeaderOnly      // a DEFINE-FILE-INFO header not followed by a FILECREATED form
        };
        Kind kind = Other;
        // The value of the header's READTABLE entry ("INTERLISP", "XCL", ...), or empty.
        QByteArray readTable;

        bool isSource() const { return kind == FileCreated || kind == DefineFileInfo; }
        // The syntax to read the file with; a file without a header reads as Interlisp.
        Syntax syntax() const;

        // The number of bytes at the start of a file that the header is looked for in.
        enum { HeadBytes = 4096 };
        // Only the first HeadBytes of 'bytes' are looked at; for the old form only the first
        // twenty, as collection has always done.
        static FileHeader parse(const QByteArray& bytes);
        static FileHeader parse(const char* bytes, int size);
    };
}

#endif // LISPFILEHEADER_H
