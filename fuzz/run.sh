#!/usr/bin/env bash
# Runs fuzz targets in parallel, one process each. Usage: fuzz/run.sh [SECONDS] [TARGET...]
#   FUZZ_MAX_LEN   largest input the fuzzer makes (default 8192); longer seeds are cut to it
#   FUZZ_NO_BUILD  set to skip fuzz/setup.sh (installing clang and building)
# Seeds come from fuzz/seeds/common, fuzz/seeds/<target>/ and, when ../shared exists, a
# sample of its corpus; the growing corpus lives in fuzz/corpus-<target>/ (not committed),
# logs and crashing inputs in fuzz/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-600}"; shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_lexer fuzz_reader fuzz_highlighter fuzz_decode fuzz_lsp)
maxlen="${FUZZ_MAX_LEN:-8192}"
[ -n "${FUZZ_NO_BUILD:-}" ] || fuzz/setup.sh
mkdir -p fuzz/out

# Small real files of every kind (sources, compiled files, documents) are good starting
# points; of a few large sources only the first FUZZ_MAX_LEN bytes matter. Larger seeds
# only slow the fuzzer down, since every execution reads the whole input.
shared=fuzz/out/shared-seeds
if [ -d ../shared/corpus ] && [ ! -d "$shared" ]; then
    mkdir -p "$shared"
    find ../shared/corpus -type f -size -"$((maxlen / 1024 + 1))"k -print0 | sort -z |
        awk -v RS='\0' -v ORS='\0' 'NR % 2 == 1' | head -z -n 200 |
        xargs -0 -r cp -t "$shared"
    find ../shared/corpus -type f -size +64k -print0 | sort -z | head -z -n 8 |
        while IFS= read -r -d '' f; do head -c "$maxlen" "$f" > "$shared/head-$(basename "$f")"; done
fi

export QT_QPA_PLATFORM=offscreen
# Leaks inside third-party libraries (fontconfig, Qt's offscreen plugin) are not ours.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for t in "${targets[@]}"; do
    corpus="fuzz/corpus-$t"
    mkdir -p "$corpus"
    seeds=(fuzz/seeds/common)
    [ -d "fuzz/seeds/$t" ] && seeds+=("fuzz/seeds/$t")
    [ -d "$shared" ] && seeds+=("$shared")
    ( "build-fuzz/fuzz/$t" -max_total_time="$secs" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="fuzz/out/$t-" -print_final_stats=1 "$corpus" "${seeds[@]}" \
        > "fuzz/out/$t.log" 2>&1; echo "$t exit $?" >> "fuzz/out/$t.log" ) &
done
wait
status=0
for t in "${targets[@]}"; do
    echo "== $t"
    grep -E '^#[0-9]+.*DONE|^stat::|exit [0-9]+$' "fuzz/out/$t.log" || true
    grep -q "$t exit 0" "fuzz/out/$t.log" || status=1
done
exit $status
