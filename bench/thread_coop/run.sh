#!/usr/bin/env bash
# Builds the thread_coop benchmark in a build directory and runs it.
# Usage: bench/thread_coop/run.sh [build-dir] [workers]   (defaults: build, all processors)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
workers=${2:-}
. "$root/bench/lib/build.sh"
bench_program "$build" thread_coop_bench
exec "$program" $workers
