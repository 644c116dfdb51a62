#!/bin/sh
# Runs every fuzz target of the fuzz build for FUZZ_SECONDS seconds each (default 60), one after
# another, starting from the seeds in fuzz/corpus/<target>. New inputs libFuzzer keeps go to
# build/fuzz/corpus/<target> (the seeds in the tree stay as they are); a finding is written to
# build/fuzz/findings/<target>/ and makes the script fail once every target has run.
#   scripts/run-fuzz.sh [target...]
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/fuzz"
seconds="${FUZZ_SECONDS:-60}"
targets="${*:-url robots links start_tags disk_cache page_reader line_file archive}"
failed=""

for t in $targets; do
    exe="$build/fuzz/fuzz_$t"
    if [ ! -x "$exe" ]; then
        echo "fuzz: $t: $exe is missing (make fuzz builds it)" >&2
        failed="$failed $t"
        continue
    fi
    work="$build/corpus/$t"
    findings="$build/findings/$t"
    log="$build/logs/$t.log"
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "$here/fuzz/corpus/$t" >"$log" 2>&1
    status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    corpus=$(ls "$work" | wc -l)
    found=$(ls "$findings" | wc -l)
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        echo "fuzz: $t: FINDING after ${execs:-?} executions (exit $status); inputs in $findings, log in $log"
        failed="$failed $t"
    else
        echo "fuzz: $t: ${seconds} s, ${execs:-?} executions, corpus $corpus inputs, 0 findings"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz: findings or errors in:$failed" >&2
    exit 1
fi
