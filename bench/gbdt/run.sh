#!/usr/bin/env bash
# Tree-model prediction: GbdtModel against xgboost's inplace_predict on the
# same trees (400, 4,000 and 40,000 trees of 21 leaves, 10,000 rows, 1 and 8
# threads). Needs python3-xgboost and python3-numpy (scripts/setup).
# Usage: bench/gbdt/run.sh [build-dir] [copies of 400 trees ...]   (defaults: build, 1 10 100)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
. "$root/bench/lib/build.sh"
bench_program "$build" gbdt_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/gbdt/compare.py" "$program" "$work" "$@"
