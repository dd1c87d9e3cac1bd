#!/usr/bin/env bash
# Builds and runs the log10 numerics benchmark against std::log10 / std::pow.
# Usage: bench/log10/run.sh [build-dir] [million pairs]   (defaults: build, 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
millions=${2:-20}
. "$root/bench/lib/build.sh"
bench_program "$build" log10_bench
"$program" "$millions"
