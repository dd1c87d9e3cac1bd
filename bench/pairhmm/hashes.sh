#!/usr/bin/env bash
# Builds and runs kernel_hashes.cpp: one line per kernel with the hashes of
# its results and forward cells over a fixed sequence of computes. Compare
# the output before and after a change to a kernel.
# Usage: bench/pairhmm/hashes.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target variant_vcall >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
lib="$build/variant/src"
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/pairhmm/kernel_hashes.cpp" \
  "$lib/algo/vcall/libvariant_vcall.a" "$lib/readdata/libvariant_readdata.a" "$lib/base/libvariant_base.a" -lpthread -ldl \
  -o "$out/kernel_hashes"
"$out/kernel_hashes"
