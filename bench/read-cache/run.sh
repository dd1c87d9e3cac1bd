#!/usr/bin/env bash
# Builds and runs the read-cache streaming benchmark against samtools view -c -@N.
# Usage: bench/read-cache/run.sh [build-dir] [million reads] [threads] [dir]   (defaults: build, 3, 8, $TMPDIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
reads=${2:-3}
threads=${3:-8}
cmake --build "$build" --target variant_readdata variant_base >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -pthread -I"$root/variant/src" "$root/bench/read-cache/read_cache_bench.cpp" \
  "$build/variant/src/readdata/libvariant_readdata.a" "$build/variant/src/base/libvariant_base.a" \
  -ldeflate -lz -lcrypto -lpthread -ldl -o "$out/read_cache_bench"
"$out/read_cache_bench" "$reads" "$threads" "${4:-${TMPDIR:-/tmp}}"
