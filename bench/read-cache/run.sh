#!/usr/bin/env bash
# Builds and runs the read-cache streaming benchmark against samtools view -c -@N.
# Usage: bench/read-cache/run.sh [build-dir] [million reads] [threads] [dir]   (defaults: build, 3, 8, $TMPDIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
reads=${2:-3}
threads=${3:-8}
. "$root/bench/lib/build.sh"
bench_program "$build" read_cache_bench
"$program" "$reads" "$threads" "${4:-${TMPDIR:-/tmp}}"
