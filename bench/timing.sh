# Timing for the benchmarks that run a command a few times and compare it
# with cat of the same file. Sourced; the caller sets bench_name, work (its
# temporary folder) and runs.

# Exit status as grep's: 0 hits, 1 none, anything else a failure that must
# not be timed as a result.
checked() {
    status=0
    "$@" >/dev/null || status=$?
    if [ "$status" -gt 1 ]; then
        echo "$bench_name: $* failed with status $status" >&2
        : >"$work/failed"
    fi
}
now() { date +%s%N; }
# Median wall time in ms of running "$@" $runs times.
median() {
    i=0
    while [ "$i" -lt "$runs" ]; do
        t0=$(now)
        "$@"
        t1=$(now)
        echo $(((t1 - t0) / 1000))
        i=$((i + 1))
    done | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}
# median, stopping the benchmark when a run failed: a failed run is no time.
timed() {
    result=$(median "$@")
    if [ -e "$work/failed" ]; then exit 1; fi
    echo "$result"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "ok" : "OVER") }'; }
cat_file() { cat "$1" >/dev/null; }
