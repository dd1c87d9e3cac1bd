#!/usr/bin/env bash
# Builds and runs the Smith-Waterman benchmark: cells per second of every
# engine on 150x400 and 320x340 pairs and of parasail's traceback aligner,
# with ratios to base-ar (target: sse4-ar at least 4 times base-ar).
# Usage: bench/smith-waterman/run.sh [build-dir] [seconds per row]   (defaults: build-cc, 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-cc}
seconds=${2:-1}
. "$root/bench/lib/build.sh"
bench_program "$build" sw_bench
"$program" "$seconds"
