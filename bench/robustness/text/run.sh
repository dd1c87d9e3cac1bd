#!/bin/bash
# Runs every case of cases.sh against DRIVER (best an ASan build), JOBS at a
# time, then lists the flagged runs. Hand-run only; never in CI.
#   DRIVER=build-asan/bin/driver WORK=/tmp/textprobe bench/robustness/text/run.sh [name-regex]
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
export DRIVER=$(realpath "${DRIVER:?}") WORK=${WORK:?} TASKSET=${TASKSET:-}
export RUNS=$WORK/runs LOG=$WORK/probe.log
[ -f "$WORK/tab/q_valid.txt" ] || "$HERE/make_inputs.sh"
rm -f "$LOG"
bash "$HERE/cases.sh" | grep -E "^probe [^ ]*${1:-}" | sed "s#^#source $HERE/probe.sh; #" | tr '\n' '\0' |
    xargs -0 -P "${JOBS:-2}" -n 1 bash -c > /dev/null
echo "flagged (sanitizer, signal, hang, output left, no message):"
grep -E " (SAN|SIGNAL|HANG|LEFTOVER|TMPLEFT|EXIT0|UNEXPECTED_FAIL)" "$LOG" || echo "none"
