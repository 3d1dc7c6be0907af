#ifndef LISPASSERT_H
#define LISPASSERT_H

#include <QtGlobal>

#include <cstdlib>

// The fatal internal assertion of the whole program, kept in release builds: it guards
// conditions that only a programming error can break (misuse of a typed accessor would
// otherwise follow a wrong pointer). A failure stops the program with the place, what was
// expected and the condition. Errors in input never come here: they are values and log lines.
#define LISP_ASSERT(cond) LISP_ASSERT_X(cond, Q_FUNC_INFO, "internal invariant")
#define LISP_ASSERT_X(cond, where, what) \
    ((Q_LIKELY(cond)) ? static_cast<void>(0) : ::Lisp::assertFailed(#cond, where, what, __FILE__, __LINE__))

namespace Lisp
{
    Q_NORETURN Q_DECL_COLD_FUNCTION inline void assertFailed(const char* cond, const char* where, const char* what,
                                                             const char* file, int line)
    {
        qFatal("%s:%d: %s: %s (failed: %s)", file, line, where, what, cond);
        std::abort(); // qFatal does not return; this keeps the promise of Q_NORETURN visible
    }
}

#endif // LISPASSERT_H
