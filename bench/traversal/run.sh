#!/usr/bin/env bash
# Builds and runs the sharded-traversal benchmark: a CPU-bound algo over a
# synthetic 100 Mb genome with 1 thread against N threads, printed as a speed-up.
# Usage: bench/traversal/run.sh [build-dir] [threads] [rounds per base]   (defaults: build, 8, 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
threads=${2:-8}
rounds=${3:-60}
cmake --build "$build" --target variant_driver >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
lib="$build/variant/src"
g++ -std=c++20 -O2 -pthread -I"$root/variant/src" "$root/bench/traversal/traversal_bench.cpp" \
  "$lib/driver/libvariant_driver.a" "$lib/algo/libvariant_algo.a" "$lib/readdata/libvariant_readdata.a" \
  "$lib/base/libvariant_base.a" -lz -ldeflate -lcrypto -ldl -o "$out/traversal_bench"
"$out/traversal_bench" "$out" "$threads" "$rounds"
