#ifndef LISPFILEHEADER_H
#define LISPFILEHEADER_H

#include "LispSyntax.h"

#include <QByteArray>

class QIODevice;

namespace Lisp
{
    // What the first bytes of a file tell about it. The bytes are looked at as the decoded
    // text shows them: control bytes and bytes from 128 up are dropped, CR is a line end.
    struct FileHeader
    {
        enum Kind {
            Other,          // neither form below: not a source file
            FileCreated,    // begins with "(FILECREATED", the form of a source
            DefineFileInfo, // a DEFINE-FILE-INFO header, then the FILECREATED form of a source
            Compiled,       // a compiled file: its FILECREATED form holds "compiled on",
                            // with a DEFINE-FILE-INFO header before it or without
            HeaderOnly      // a DEFINE-FILE-INFO header not followed by a FILECREATED form
        };
        Kind kind = Other;
        // The value of the header's READTABLE entry ("INTERLISP", "XCL", ...), or empty.
        QByteArray readTable;

        bool isSource() const { return kind == FileCreated || kind == DefineFileInfo; }
        // The syntax to read the file with; a file without a header reads as Interlisp.
        Syntax syntax() const;

        // The bytes read first; a header and FILECREATED form that go on beyond them are
        // read further, up to MaxHeadBytes, past which a header counts as not closed.
        enum { HeadBytes = 4096, MaxHeadBytes = 64 * 1024 };
        // Looks at the first MaxHeadBytes of 'bytes' at most; for the old start only at the
        // first twenty, as collection has always done.
        static FileHeader parse(const QByteArray& bytes);
        static FileHeader parse(const char* bytes, int size);
        // The header of the device's data from its current position, peeking as many bytes
        // as the header needs; the device stays where it is.
        static FileHeader read(QIODevice& in);
    };
}

#endif // LISPFILEHEADER_H
