#!/bin/sh
# Builds the thread_coop benchmark against the base library of a build
# directory and runs it. Usage: bench/thread_coop/run.sh [build-dir] [workers]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
workers=${2:-}
cmake --build "$build" --target variant_base
mkdir -p "$build/bench"
${CXX:-c++} -std=c++20 -O2 -I"$root/variant/src" "$root/bench/thread_coop/ThreadCoopBench.cpp" \
    "$build/variant/src/base/libvariant_base.a" -pthread -o "$build/bench/thread_coop_bench"
exec "$build/bench/thread_coop_bench" $workers
