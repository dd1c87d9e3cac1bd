#!/usr/bin/env bash
# The build's CPU time of two source trees, measured back to back on this
# machine: ROUNDS rounds of one clean build of each tree (the order swapped
# every round, so a change of load does not favour one tree), ccache off, a
# fixed -j. Every compile and link step runs under /usr/bin/time through
# timed.sh, so each step's user + system CPU seconds are known; the whole
# build's CPU (ninja and all it started, archiving and code generation too)
# comes from /usr/bin/time around ninja. `uptime` is taken before and after
# every build, and digest.py notes what each step read. table.py then prints
# per build the CPU of the steps of the folders named in FOLDERS (sources,
# tests, header checks), of the other steps and of the whole build, and per
# round the ratios B/A, raw and normalized by the machine's speed during
# each build (the median ratio of the steps both trees have; table.py says
# more), and the same tree's builds against each other (the noise left).
# Usage: bench/build-cpu/run.sh TREE_A TREE_B [rounds] [jobs] [out-dir]
#   TREE_A, TREE_B: source trees (the root holding CMakeLists.txt)
#   rounds: default 3; jobs: default 6 (the shared machine's limit)
#   out-dir: build folders and logs, default /work/data/build-cpu
# FOLDERS (space separated, under algo/): default
#   "onco cnv vqsr TNsv phaser vmodel"
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { sed -n "2,/^set -e/p" "$0" | sed "\$d" >&2; exit 1; }
tree_a=$(cd "$1" && pwd)
tree_b=$(cd "$2" && pwd)
rounds=${3:-3}
jobs=${4:-6}
out=${5:-/work/data/build-cpu}
folders=${FOLDERS:-onco cnv vqsr TNsv phaser vmodel}
for tool in cmake ninja g++ /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
mkdir -p "$out"
export CI=true CCACHE_DISABLE=1

# build LABEL TREE ROUND: one clean configure and build, its logs in $out.
build() {
  local label=$1 tree=$2 round=$3
  local dir="$out/$label-$round"
  rm -rf "$dir"
  mkdir -p "$dir"
  local steps="$dir/steps.log"
  : >"$steps"
  local launch="$here/timed.sh;$steps"
  cmake -S "$tree" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$launch" -DCMAKE_C_COMPILER_LAUNCHER="$launch" \
    -DCMAKE_CXX_LINKER_LAUNCHER="$launch" -DCMAKE_C_LINKER_LAUNCHER="$launch" \
    >"$dir/configure.log"
  uptime >"$dir/uptime.before"
  /usr/bin/time -o "$dir/total" -f "%U %S %e" ninja -C "$dir/build" -j "$jobs" >"$dir/build.log"
  uptime >"$dir/uptime.after"
  echo "$label $round $tree $(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo -)" >"$dir/what"
  cp "$dir/build/.ninja_log" "$dir/ninja_log"
  ninja -C "$dir/build" -t deps | /usr/bin/python3 "$here/digest.py" "$dir/build" "$tree" >"$dir/digests"
  echo "built $label round $round: $(cat "$dir/total") (user sys wall), load $(cut -d, -f3- "$dir/uptime.before" | sed 's/.*average: //')" >&2
  # The build folder is large; the logs are what the table reads.
  rm -rf "$dir/build"
}

for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    build a "$tree_a" "$round"
    build b "$tree_b" "$round"
  else
    build b "$tree_b" "$round"
    build a "$tree_a" "$round"
  fi
done
/usr/bin/python3 "$here/table.py" "$out" $folders
