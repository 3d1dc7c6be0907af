#ifndef LSPBENCH_H
#define LSPBENCH_H

#include <QStringList>

namespace Bench
{
    // lsp DIR...: the language server over pipes on the project of the given folders: from
    // initialize until the first answer that needs the index (a new server each repeat),
    // then references to SETQ, a definition request, hover and signature help on a call, and
    // the server's memory after loading. One key=value line each, with the target and whether it was met.
    int runLsp(const QStringList& dirs, int repeats);
}

#endif // LSPBENCH_H
