#!/usr/bin/env bash
# Builds and runs kernel_hashes.cpp: one line per kernel with the hashes of
# its results and forward cells over a fixed sequence of computes. Compare
# the output before and after a change to a kernel.
# Usage: bench/pairhmm/hashes.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
. "$root/bench/lib/build.sh"
bench_program "$build" pairhmm_kernel_hashes
"$program"
