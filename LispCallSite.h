#ifndef LISPCALLSITE_H
#define LISPCALLSITE_H

#include "LispSyntax.h"

#include <QString>

namespace Lisp
{
    // The call a place of a source text stands in, found from the text alone, so that it
    // holds while a form is being typed and the reader cannot read it yet.
    struct CallSite
    {
        QString head;      // the called atom as it reads (escapes resolved); empty for none
        int headOffset = -1;
        int argument = -1; // the argument the place is at or before, 0 for the first; -1 on the head
        QString keyword;   // the keyword argument (:KEY) written just before that argument
        bool isValid() const { return !head.isEmpty(); }
    };

    // The innermost list around 'offset' in 'text' whose head is an atom, scanning from
    // 'from' (the start of a top-level form, or of the text). Lists headed by a list or
    // empty ones give way to the list around them. Strings, escapes, and the comments of
    // the syntax are skipped; in Interlisp "]" closes every list back to its "[".
    CallSite callSiteAt(const QString& text, int from, int offset, Syntax syntax);

    // The offset of the line at or before 'offset' that begins with "(" (a top-level form
    // by the pretty-printer's layout), or 0.
    int formStartBefore(const QString& text, int offset);
}

#endif // LISPCALLSITE_H
