#!/usr/bin/env bash
# Builds and runs the BAM decoding benchmark against samtools view -c.
# Usage: bench/bam-read/run.sh [build-dir] [million reads] [dir]   (defaults: build, 3, $TMPDIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
reads=${2:-3}
cmake --build "$build" --target variant_readdata variant_base >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/bam-read/bam_read_bench.cpp" \
  "$build/variant/src/readdata/libvariant_readdata.a" "$build/variant/src/base/libvariant_base.a" \
  -ldeflate -lz -lcrypto -lpthread -ldl -o "$out/bam_read_bench"
"$out/bam_read_bench" "$reads" "${3:-${TMPDIR:-/tmp}}"
