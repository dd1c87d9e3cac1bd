#!/usr/bin/env bash
# Builds and runs the allele-frequency sums benchmark: sites per second of the
# diploid compute for 1, 100, 1,000 and 10,000 samples with 1 and 3 ALT alleles.
# Usage: bench/af-sums/run.sh [build-dir] [seconds per row]   (defaults: build, 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-1}
. "$root/bench/lib/build.sh"
bench_program "$build" af_sums_bench
"$program" "$seconds"
