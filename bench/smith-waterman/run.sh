#!/usr/bin/env bash
# Builds and runs the Smith-Waterman benchmark: cells per second of every
# engine on 150x400 and 320x340 pairs and of parasail's traceback aligner,
# with ratios to base-ar (target: sse4-ar at least 4 times base-ar).
# Usage: bench/smith-waterman/run.sh [build-dir] [seconds per row]   (defaults: build-cc, 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-cc}
seconds=${2:-1}
cmake --build "$build" --target variant_assembler >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
lib="$build/variant/src"
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/smith-waterman/sw_bench.cpp" \
  "$lib/algo/assembler/libvariant_assembler.a" "$lib/readdata/libvariant_readdata.a" \
  "$lib/base/libvariant_base.a" -lparasail -lhts -lz -ldl -lpthread -o "$out/sw_bench"
"$out/sw_bench" "$seconds"
