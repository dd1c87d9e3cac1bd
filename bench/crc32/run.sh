#!/usr/bin/env bash
# Builds and runs the CRC-32 benchmark against zlib's crc32.
# Usage: bench/crc32/run.sh [build-dir] [MiB]   (defaults: build, 1024)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
mib=${2:-1024}
cmake --build "$build" --target variant_readdata >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/crc32/crc32_bench.cpp" \
  "$build/variant/src/readdata/libvariant_readdata.a" -lz -o "$out/crc32_bench"
"$out/crc32_bench" "$mib"
