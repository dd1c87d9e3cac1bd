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
. "$root/bench/lib/build.sh"
bench_program "$build" bgzf_bench
uptime
"$program" "$mib" "$level" "$runs"
uptime
