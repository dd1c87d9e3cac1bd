#!/usr/bin/env bash
# Builds and runs the log10 numerics benchmark against std::log10 / std::pow.
# Usage: bench/log10/run.sh [build-dir] [million pairs]   (defaults: build, 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
millions=${2:-20}
cmake --build "$build" --target variant_base >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I"$root/variant/src" "$root/bench/log10/log10_bench.cpp" \
  "$build/variant/src/base/libvariant_base.a" -ldl -o "$out/log10_bench"
"$out/log10_bench" "$millions"
