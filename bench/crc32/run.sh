#!/usr/bin/env bash
# Builds and runs the CRC-32 benchmark: every crc32Fast routine the processor
# has against zlib's crc32, medians of interleaved rounds.
# Usage: bench/crc32/run.sh [build-dir] [MiB] [rounds]   (defaults: build, 1024, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
mib=${2:-1024}
rounds=${3:-5}
. "$root/bench/lib/build.sh"
bench_program "$build" crc32_bench
"$program" "$mib" "$rounds"
