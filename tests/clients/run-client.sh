#!/usr/bin/env bash
# Runs a real editor as a client of parenscope-lsp on the fixture project, in a home and
# configuration of its own, under a time limit. Usage:
#   run-client.sh nvim|emacs SERVER FIXTURE_DIR
# Exit 0 when the client script printed OK; 1 with the client's output otherwise.
set -uo pipefail
editor="$1"; server="$2"; fixture="$3"
here="$(cd "$(dirname "$0")" && pwd)"
limit="${LSP_CLIENT_TIMEOUT:-60}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
       XDG_STATE_HOME="$tmp/state" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
export PARENSCOPE_LSP="$server" LSP_FIXTURE="$fixture"

case "$editor" in
nvim)
    command -v nvim >/dev/null || { echo "nvim is not installed (package neovim)"; exit 1; }
    timeout -k 5 "$limit" nvim --headless --clean -n -i NONE \
        -c "luafile $here/nvim-client.lua" </dev/null >"$tmp/out" 2>&1
    ;;
emacs)
    command -v emacs >/dev/null || { echo "emacs is not installed (packages emacs-nox, elpa-eglot)"; exit 1; }
    timeout -k 5 "$limit" emacs --batch --no-init-file -l "$here/eglot-client.el" \
        </dev/null >"$tmp/out" 2>&1
    ;;
*)
    echo "unknown editor: $editor"; exit 2 ;;
esac
status=$?
if [ "$status" -eq 0 ] && grep -q '^OK$' "$tmp/out"; then
    echo "$editor: OK"
    exit 0
fi
[ "$status" -eq 124 ] && echo "$editor: timed out after ${limit} s"
echo "$editor: exit status $status; its output:"
cat "$tmp/out"
# the client's protocol log, when it kept one
find "$tmp" -name 'lsp.log' -exec tail -n 40 {} \; 2>/dev/null
exit 1
