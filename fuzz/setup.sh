#!/usr/bin/env bash
# Installs clang with its libFuzzer and sanitizer runtimes (Debian packages), then
# configures the fuzzing build in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang libclang-rt-14-dev llvm
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DPARENSCOPE_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_lexer fuzz_reader fuzz_highlighter fuzz_decode fuzz_lsp
