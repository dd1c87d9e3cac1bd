#!/usr/bin/env bash
# Builds and runs the pair-HMM kernel benchmark: cells per second of every
# kernel the processor runs and the ratio to the scalar kernel "frh" (fastest of
# five repetitions, run in random interleaved order); then the
# front case (PairHMM::computeLikelihoods with and without prefix reuse, and
# the share of results recomputed in double precision).
# Usage: bench/pairhmm/run.sh [build-dir] [google-benchmark options]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
. "$root/bench/lib/build.sh"
bench_program "$build" pairhmm_bench
# Five interleaved repetitions of every benchmark; the ratios take each one's fastest.
"$program" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 "$@"
