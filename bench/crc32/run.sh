#!/usr/bin/env bash
# Builds and runs the CRC-32 benchmark: every crc32Fast routine the processor
# has against zlib's crc32, medians of interleaved rounds.
# Usage: bench/crc32/run.sh [build-dir] [MiB] [rounds]   (defaults: build, 1024, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
mib=${2:-1024}
rounds=${3:-5}
cmake --build "$build" --target variant_readdata >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/crc32/crc32_bench.cpp" \
  "$build/variant/src/readdata/libvariant_readdata.a" -lz -o "$out/crc32_bench"
"$out/crc32_bench" "$mib" "$rounds"
