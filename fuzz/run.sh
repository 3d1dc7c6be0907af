#!/usr/bin/env bash
# Runs one or all fuzz targets. Usage: fuzz/run.sh [SECONDS] [TARGET...]
# Seeds come from fuzz/seeds/<target>/ and, when ../shared exists, from its corpus;
# the growing corpus lives in fuzz/corpus-<target>/ (not committed), crashes in fuzz/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-600}"; shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_lexer fuzz_reader fuzz_highlighter fuzz_decode)
fuzz/setup.sh
mkdir -p fuzz/out
export QT_QPA_PLATFORM=offscreen
for t in "${targets[@]}"; do
    corpus="fuzz/corpus-$t"
    mkdir -p "$corpus"
    seeds=(fuzz/seeds/common)
    [ -d "fuzz/seeds/$t" ] && seeds+=("fuzz/seeds/$t")
    if [ -d ../shared/corpus/lispusers ]; then
        # A few hundred small real files make a good start; the big ones only slow the fuzzer.
        mkdir -p "fuzz/out/shared-seeds"
        find ../shared/corpus/lispusers -maxdepth 1 -type f -size -24k | head -300 |
            while read -r f; do cp -n "$f" "fuzz/out/shared-seeds/" 2>/dev/null || true; done
        seeds+=(fuzz/out/shared-seeds)
    fi
    ( build-fuzz/fuzz/$t -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="fuzz/out/$t-" -print_final_stats=1 "$corpus" "${seeds[@]}" \
        > "fuzz/out/$t.log" 2>&1; echo "$t exit $?" >> "fuzz/out/$t.log" ) &
done
wait
for t in "${targets[@]}"; do tail -n 15 "fuzz/out/$t.log"; done
