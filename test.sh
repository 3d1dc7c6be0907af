#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test headless.
#   ./test.sh              normal build in build/
#   ./test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   ./test.sh --tsan       ThreadSanitizer build in build-tsan/: the tests of what runs on
#                          threads (engine, window, command line, language server)
set -euo pipefail
cd "$(dirname "$0")"

usage() { echo "usage: $0 [--sanitize | --tsan]" >&2; }
sanitize=0
tsan=0
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=1 ;;
        --tsan) tsan=1 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "$0: unknown option '$arg'" >&2; usage; exit 2 ;;
    esac
done
if [ "$sanitize" = 1 ] && [ "$tsan" = 1 ]; then
    echo "$0: --sanitize and --tsan are separate builds" >&2; usage; exit 2
fi

builddir=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
tests=()
if [ "$tsan" = 1 ]; then
    builddir=build-tsan
    cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARENSCOPE_TSAN=ON)
    # a race stops the test at once; a program the tests start exits with 66 after one
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan.supp"
    tests=(-R "^(tst_project|tst_medley|tst_relations|tst_parenscope|tst_navigation|tst_transitions|tst_xref|tst_lsp|tst_lsppositions)$")
fi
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
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" ${tests[@]+"${tests[@]}"}
