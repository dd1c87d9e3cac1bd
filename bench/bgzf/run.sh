#!/usr/bin/env bash
# Builds and runs the BGZF benchmark against bgzip at the same level.
# Usage: bench/bgzf/run.sh [build-dir] [MiB] [level] [runs]   (defaults: build, 1024, 6, 3)
# The input and outputs live in a temporary directory under /tmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
mib=${2:-1024}
level=${3:-6}
runs=${4:-3}
cmake --build "$build" --target variant_readdata variant_base >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/bgzf/bgzf_bench.cpp" \
  "$build/variant/src/readdata/libvariant_readdata.a" "$build/variant/src/base/libvariant_base.a" \
  -ldeflate -lz -lssl -lcrypto -lhts -llmdb -lpthread -ldl -o "$out/bgzf_bench"
uptime
"$out/bgzf_bench" "$mib" "$level" "$runs"
uptime
