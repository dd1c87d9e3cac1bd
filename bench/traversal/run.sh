#!/usr/bin/env bash
# Builds and runs the sharded-traversal benchmark: a CPU-bound algo over a
# synthetic 100 Mb genome with 1 thread against N threads, printed as a speed-up.
# Usage: bench/traversal/run.sh [build-dir] [threads] [rounds per base]   (defaults: build, 8, 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
threads=${2:-8}
rounds=${3:-60}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/build.sh"
bench_program "$build" traversal_bench
"$program" "$out" "$threads" "$rounds"
