#!/usr/bin/env bash
# Builds and runs the structural-variant toolkit benchmark: calls per second
# of matchLengthForward/Backward, checkPartialMatch2 and seedMatchPacked at
# 100, 150 and 300 bases and the heap allocations per call (0), beside a
# plain 64-bit XOR loop over the same words. Target: matchLengthForward over
# 150 bases costs at most 4 x that loop. Each figure is the fastest of five
# rounds in thread CPU time; on a shared machine they remain indicative.
# Usage: bench/sv-toolkit/run.sh [build-dir] [calls]   (defaults: build, 20000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
calls=${2:-20000000}
. "$root/bench/lib/build.sh"
bench_program "$build" sv_toolkit_bench
"$program" "$calls"
