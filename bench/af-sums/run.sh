#!/usr/bin/env bash
# Builds and runs the allele-frequency sums benchmark: sites per second of the
# diploid compute for 1, 100, 1,000 and 10,000 samples with 1 and 3 ALT alleles.
# Usage: bench/af-sums/run.sh [build-dir] [seconds per row]   (defaults: build, 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-1}
cmake --build "$build" --target variant_vcall >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
lib="$build/variant/src"
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/af-sums/af_sums_bench.cpp" \
  "$lib/algo/vcall/libvariant_vcall.a" "$lib/base/libvariant_base.a" -ldl -o "$out/af_sums_bench"
"$out/af_sums_bench" "$seconds"
