#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test headless.
#   ./test.sh              normal build in build/
#   ./test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")"

usage() { echo "usage: $0 [--sanitize]" >&2; }
sanitize=0
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=1 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "$0: unknown option '$arg'" >&2; usage; exit 2 ;;
    esac
done

builddir=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
if [ "$sanitize" = 1 ]; then
    builddir=build-asan
    cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARENSCOPE_SANITIZE=ON)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp"
fi

scripts/setup.sh
rm -rf "$builddir"
cmake -S . -B "$builddir" "${cmake_args[@]}"
cmake --build "$builddir" -j"$(nproc)"
cd "$builddir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
