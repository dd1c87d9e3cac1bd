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
cmake --build "$build" --target variant_vcall >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
lib="$build/variant/src"
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/pairhmm/pairhmm_bench.cpp" \
  "$lib/algo/vcall/libvariant_vcall.a" "$lib/readdata/libvariant_readdata.a" "$lib/base/libvariant_base.a" -lbenchmark -lpthread -ldl \
  -o "$out/pairhmm_bench"
# Five interleaved repetitions of every benchmark; the ratios take each one's fastest.
"$out/pairhmm_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 "$@"
