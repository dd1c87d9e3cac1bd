#!/usr/bin/env bash
# Builds and runs the BAM decoding benchmark against samtools view -c.
# Usage: bench/bam-read/run.sh [build-dir] [million reads] [dir]   (defaults: build, 3, $TMPDIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
reads=${2:-3}
. "$root/bench/lib/build.sh"
bench_program "$build" bam_read_bench
"$program" "$reads" "${3:-${TMPDIR:-/tmp}}"
