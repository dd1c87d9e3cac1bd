#!/usr/bin/env bash
# Builds and runs the region phasing core benchmark: build, prune, split and
# diploid DP of one synthetic region of short-read threads (30x) and one of
# long-read threads (20x), each also with twice the threads, on one thread.
# Targets: twice the threads take at most 2.2 times as long; a 1 Mb
# long-read region takes under 1 s.
# Usage: bench/phaser-core/run.sh [build-dir] [region length] [bases between sites...]
# (defaults: build, 1000000, sites every 1000 and every 100 bases)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
. "$root/bench/lib/build.sh"
bench_program "$build" phaser_core_bench
length=${2:-1000000}
shift $(($# > 2 ? 2 : $#))
for gap in ${@:-1000 100}; do
  echo "sites every $gap bases:"
  "$program" "$length" "$gap"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
