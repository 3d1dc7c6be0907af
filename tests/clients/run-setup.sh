#!/usr/bin/env bash
# Tries the README's editor set-up as written: the snippet must stand in README.md word for
# word, and an editor with only that configuration, in a home of its own with the fixture
# project as ~/medley (no version control) and the server on the PATH, must work. Usage:
#   run-setup.sh nvim-0.7|nvim-0.8|eglot SERVER FIXTURE_DIR README
# Exit 0 when it worked, 77 when this editor's version cannot run the form, 1 otherwise.
set -uo pipefail
form="$1"; server="$2"; fixture="$3"; readme="$4"
here="$(cd "$(dirname "$0")" && pwd)/setup"
limit="${LSP_CLIENT_TIMEOUT:-60}"
case "$form" in
nvim-0.7) snippet="$here/init-nvim-0.7.lua" ;;
nvim-0.8) snippet="$here/init-nvim-0.8.lua" ;;
eglot) snippet="$here/init-eglot.el" ;;
*) echo "unknown form: $form"; exit 2 ;;
esac

# README's code blocks in the list of editors are indented by six spaces.
text="$(cat "$readme")"
block="$(sed 's/^/      /' "$snippet")"
if [[ "$text" != *"$block"* ]]; then
    echo "README.md does not show $(basename "$snippet") as it stands:"
    echo "$block"
    exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/data" \
       XDG_STATE_HOME="$tmp/state" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$tmp/bin"
cp -R "$fixture" "$HOME/medley"
ln -s "$server" "$tmp/bin/parenscope-lsp"
export PATH="$tmp/bin:$PATH"

case "$form" in
nvim-*)
    command -v nvim >/dev/null || { echo "nvim is not installed (package neovim)"; exit 1; }
    mkdir -p "$XDG_CONFIG_HOME/nvim"
    cp "$snippet" "$XDG_CONFIG_HOME/nvim/init.lua"
    SETUP_FORM="${form#nvim-}" timeout -k 5 "$limit" nvim --headless -n -i NONE \
        -c "luafile $here/check-nvim.lua" </dev/null >"$tmp/out" 2>&1
    ;;
eglot)
    command -v emacs >/dev/null || { echo "emacs is not installed (packages emacs-nox, elpa-eglot)"; exit 1; }
    mkdir -p "$HOME/.emacs.d"
    cp "$snippet" "$HOME/.emacs.d/init.el"
    # As Emacs starts for a user: the installed packages (Debian's elpa-eglot) made ready,
    # then the init file; batch mode does neither by itself.
    timeout -k 5 "$limit" emacs --batch --eval "(package-activate-all)" -l "$HOME/.emacs.d/init.el" \
        -l "$here/check-eglot.el" \
        </dev/null >"$tmp/out" 2>&1
    ;;
esac
status=$?
if [ "$status" -eq 0 ] && grep -q '^OK$' "$tmp/out"; then
    echo "$form: OK"
    exit 0
fi
if [ "$status" -eq 77 ]; then
    grep '^SKIP' "$tmp/out"
    exit 77
fi
[ "$status" -eq 124 ] && echo "$form: timed out after ${limit} s"
echo "$form: exit status $status; its output:"
cat "$tmp/out"
exit 1
