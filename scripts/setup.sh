#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Usage: scripts/setup.sh [extra-package...]
set -euo pipefail

# neovim, emacs-nox and elpa-eglot: the editors the language server is tested with;
# libgraphviz-dev (found with pkg-config): the call graph's layout and its SVG output
packages=(cmake g++ make qtbase5-dev qtbase5-dev-tools fonts-dejavu-core fonts-noto-core
          neovim emacs-nox elpa-eglot libgraphviz-dev pkg-config "$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
