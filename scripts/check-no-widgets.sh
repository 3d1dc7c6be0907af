#!/usr/bin/env bash
# Fails when a program links Qt's GUI or widget libraries: the command-line tools use the
# engine alone.  Usage: check-no-widgets.sh PROGRAM...
set -euo pipefail
status=0
for prog in "$@"; do
    needed=$(readelf -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [ -z "$needed" ]; then
        echo "$prog: no dynamic dependencies read" >&2
        status=1
    elif grep -E 'libQt5(Gui|Widgets)' <<<"$needed"; then
        echo "$prog links a GUI library" >&2
        status=1
    else
        echo "$prog: $(tr '\n' ' ' <<<"$needed")"
    fi
done
exit $status
