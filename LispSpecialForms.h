#ifndef LISPSPECIALFORMS_H
#define LISPSPECIALFORMS_H

#include <QVector>

namespace Lisp
{
    // Whether an atom heads a form that the relations read by a template of their own
    // (SETQ, COND, PROG, QUOTE, FUNCTION, APPLY, the definers ...) rather than as a plain
    // call. The relations keep their templates to themselves; the answer is found by
    // analysing small probe forms headed by the atom and comparing their relations with
    // those of the same forms headed by an ordinary name. A template that reads every
    // argument as evaluated (as a call does) gives no difference and counts as a call.
    //
    // Answers are kept for the process, behind a lock. Finding new ones takes the probe
    // forms into relations of their own (Relations::setFile), so it is bound by the same
    // rule: not while another thread reads.
    namespace SpecialForms
    {
        // 'atom' is an interned, canonical name (Lisp::canonicalAtom).
        bool isSpecial(const char* atom);
        // Finds the answers for many atoms in one analysis; isSpecial then only looks up.
        void learn(const QVector<const char*>& atoms);
    }
}

#endif // LISPSPECIALFORMS_H
