#!/usr/bin/env bash
# CNV coverage mode against samtools bedcov on the kit's large profile in
# capture mode (5 contigs, 5 Mb, 4,000 named targets; the normal and six
# panel normals): one driver run, --create_coverage over all the normals at
# -t THREADS, then `samtools bedcov -c -g 0x100` over the same BAMs, one
# after another and with `xargs -P THREADS`. Checks that every sample's
# column equals bedcov's count, and prints the wall time, CPU (user +
# system) and peak memory of each and the ratio ours / bedcov -P.
# Target: ours at most 0.5 of the -P run.
# Then the panel of normals: make_pon.py writes a 200,000-target x 100-sample
# panel (E 20, k 100); cnv_pon_tool loads it, and loads and dumps it; h5py
# reads the same datasets into numpy. Prints each one's wall time, its own
# timing of the load or read, and peak memory. Target: our load at most 1.5
# times h5py's read.
# Then panel creation: make_counts.py writes count tables of 50,000 targets
# x 40 samples and 200,000 x 100; CNV --coverage --create_pon builds a panel
# from each, and the numpy model (variant/test/algo/cnv/pon_oracle.py
# --times) does the same steps. Prints the time of the filters, the
# decomposition, the pseudo-inverse, the tangent products and the HDF5 write
# of both, and their peak memory. Targets: ours at most 1.5 times numpy's,
# and at most 3 GB at 200,000 x 100.
# Then the calls, the whole chain on the same set, both tools timed in the
# same run: ours at -t THREADS (--create_pon from the normals, then apply
# mode on the tumor), and Debian's cnvkit (`cnvkit.py batch` in amplicon
# mode with haar segmentation). Prints the wall ratio (target: ours at most
# 0.5 of cnvkit's), our stage times, each planted segment side by side
# (found with ends within one target, and its call) and each tool's false
# calls (bench/cnv/score_calls.py). Target: ours finds every
# planted change cnvkit finds, with no more false calls.
# Last, segmentation alone: cnv_segment_tool on 200,000 seeded probes (a
# clean, a noisy and a 200-change sample). Target: under 30 s each on one
# core.
# Usage: bench/cnv/run.sh [build-dir] [threads] [KEY=VALUE ...]
# CNV_BENCH=panel runs the panel stage only, CNV_BENCH=create the panel
# creation only, CNV_BENCH=coverage the coverage stage only, CNV_BENCH=call
# the calls only, CNV_BENCH=segment the segmentation alone.
# The KEY=VALUE pairs go to the kit as --set overrides; a quicker run on
# fewer copy-number events: length=1500000 targets=1000 tumor_depth=10
# cn_loss=2 cn_gain=2 cn_amp=1 cn_loh=2 cn_subclonal_gain=2. The set is made
# once per plan in <build-dir>/bench-data; CNV_SET=DIR takes the set in DIR
# as it is instead (the KEY=VALUE pairs are then not used). CNV_OUT=DIR keeps
# the outputs (panels, segment files, cnvkit's folder, stage logs) in DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
shift $(( $# > 2 ? 2 : $# ))
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
source "$root/bench/lib/timing.sh"
stage=${CNV_BENCH:-all}
if [ -n "${CNV_OUT:-}" ]; then
  mkdir -p "$CNV_OUT"
  out=$(cd "$CNV_OUT" && pwd)
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi

bench_panel() {
  local tool="$build/bin/cnv_pon_tool"
  [ -x "$tool" ] || { echo "build the panel tool first: cmake --build $build --target cnv_pon_tool" >&2; exit 1; }
  local pon="$build/bench-data/cnv-pon-200000x100.h5"
  if [ ! -s "$pon" ]; then
    mkdir -p "$build/bench-data"
    printf 'chr1\t50000000\n' > "$out/big.fai"
    /usr/bin/python3 "$root/variant/test/algo/cnv/make_pon.py" "$pon.tmp" --fai "$out/big.fai" \
      --size R=200000 --size Tf=200000 --size T=200000 --size S0=100 --size S=100 --size E=20 --size k=100
    mv "$pon.tmp" "$pon"
  fi
  cat > "$out/read.py" <<'PY'
import sys, time
import h5py
start = time.perf_counter()
with h5py.File(sys.argv[1], "r") as f:
    data = {}
    f.visititems(lambda name, d: data.__setitem__(name, d[()]) if isinstance(d, h5py.Dataset) else None)
print("read %.3f s: %d datasets" % (time.perf_counter() - start, len(data)))
PY
  local load dump read
  timed pon_load "$tool" "$pon"
  load=($secs $cpu $mem)
  "$tool" "$pon" > "$out/load.txt"
  timed pon_dump "$tool" "$pon" "$out/dump"
  dump=($secs $cpu $mem)
  timed h5py_read /usr/bin/python3 "$out/read.py" "$pon"
  read=($secs $cpu $mem)
  /usr/bin/python3 "$out/read.py" "$pon" > "$out/read.txt"
  echo "panel: $(ls -l "$pon" | awk '{ printf "%.0f MB", $5 / 1e6 }'), $(cat "$out/load.txt")"
  printf "%-22s %8s %8s %8s\n" run wall_s cpu_s rss_mb
  printf "%-22s %8.2f %8.2f %8d\n" "panel load" "${load[@]}" "panel load + dump" "${dump[@]}" \
    "h5py read" "${read[@]}"
  local ours theirs
  ours=$(awk '{ print $2 }' "$out/load.txt")
  theirs=$(awk '{ print $2 }' "$out/read.txt")
  awk -v a="$ours" -v b="$theirs" -v c="${load[0]}" -v d="${read[0]}" 'BEGIN {
    printf "in-process load %.3f s, h5py read %.3f s: ours / h5py %.3f (target <= 1.5); whole runs %.3f\n", a, b, a / b, c / d }'
}

# The time of step $2 in the timer lines of $1 ("NAME: N calls U user S sys W real").
step_time() { awk -v step="$2" 'index($0, step ": ") == 1 { print $(NF - 1); found = 1 } END { if (!found) print 0 }' "$1"; }

bench_create() {
  local ref="$out/create_ref.fa" i size
  for i in $(seq 1 22); do printf '>chr%d\n%s\n' "$i" "$(head -c 1000 /dev/zero | tr '\0' 'A')"; done > "$ref"
  samtools faidx "$ref"
  printf "%-18s %-18s %9s %9s %7s\n" table step ours_s numpy_s ratio
  for size in 50000x40 200000x100; do
    local table="$build/bench-data/cnv-counts-$size.tsv"
    if [ ! -s "$table" ]; then
      mkdir -p "$build/bench-data"
      /usr/bin/python3 "$root/bench/cnv/make_counts.py" "$table.tmp" "${size%x*}" "${size#*x}"
      mv "$table.tmp" "$table"
    fi
    timed "create_$size" "$driver" -t "$threads" -r "$ref" --algo CNV --coverage "$table" --create_pon "$out/pon_$size.h5"
    local ours=($secs $cpu $mem)
    timed "model_$size" /usr/bin/python3 "$root/variant/test/algo/cnv/pon_oracle.py" "$table" "$out/model_$size.h5" --times
    local model=($secs $cpu $mem)
    local step a b sum_a=0 sum_b=0
    for step in filters decomposition pseudo-inverse "tangent products" write; do
      a=$(step_time "$out/create_$size.err" "CNV panel $step")
      b=$(step_time "$out/model_$size.err" "$([ "$step" = write ] && echo "HDF5 write" || echo "$step")")
      sum_a=$(echo "$sum_a + $a" | bc -l); sum_b=$(echo "$sum_b + $b" | bc -l)
      awk -v t="$size" -v s="$step" -v a="$a" -v b="$b" 'BEGIN { printf "%-18s %-18s %9.3f %9.3f %7.2f\n", t, s, a, b, (b > 0 ? a / b : 0) }'
    done
    awk -v t="$size" -v a="$sum_a" -v b="$sum_b" 'BEGIN {
      printf "%-18s %-18s %9.3f %9.3f %7.2f (target <= 1.5)\n", t, "all steps", a, b, a / b }'
    printf "%-18s whole run: ours %.2f s %d MB, numpy %.2f s %d MB (target <= 3072 MB at 200000x100)\n" \
      "$size" "${ours[0]}" "${ours[2]}" "${model[0]}" "${model[2]}"
  done
}

bench_segment() {
  local tool="$build/bin/cnv_segment_tool" kind
  [ -x "$tool" ] || { echo "build the segmentation tool first: cmake --build $build --target cnv_segment_tool" >&2; exit 1; }
  /usr/bin/python3 - "$out" <<'PY'
import sys
import numpy as np
out = sys.argv[1]
n = 200000
rng = np.random.default_rng(132)
np.savetxt(out + "/clean.txt", rng.normal(0, 0.1, n), fmt="%.6f")
np.savetxt(out + "/noisy.txt", rng.normal(0, 0.6, n) + np.where(rng.random(n) < 0.01, rng.normal(0, 3, n), 0), fmt="%.6f")
cuts = np.sort(rng.choice(np.arange(1, n), 200, replace=False))
levels = np.repeat(rng.normal(0, 0.8, 201), np.diff(np.concatenate(([0], cuts, [n]))))
np.savetxt(out + "/changes.txt", levels + rng.normal(0, 0.2, n), fmt="%.6f")
PY
  printf "%-10s %s\n" sample "segmentation of 200,000 probes (4 contigs), one core (target < 30 s)"
  for kind in clean noisy changes; do
    printf "%-10s %s\n" "$kind" "$(taskset -c 0 "$tool" "$out/$kind.txt" 50000)"
  done
}

bench_call() {
  local cnvkit
  cnvkit=$(command -v cnvkit.py || command -v cnvkit || true)
  if [ -z "$cnvkit" ]; then
    echo "cnvkit is not installed (it is not in scripts/setup): apt-get install cnvkit" >&2
    exit 1
  fi
  local normals=() s
  for s in normal $(cd "$data" && ls pon*.bam | sed 's/\.bam$//' | sort); do normals+=(-i "$data/$s.bam"); done
  timed call_pon "$driver" -t "$threads" -r "$data/ref.fa" "${normals[@]}" --algo CNV \
    --target "$data/targets.named.bed" --create_pon pon.h5
  local pon=($secs $cpu $mem)
  timed call_apply "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo CNV --pon pon.h5 t.seg
  local apply=($secs $cpu $mem)
  cut -f 1-3 "$data/targets.named.bed" > targets.bed
  timed call_cnvkit "$cnvkit" batch "$data/tumor.bam" --normal "$data"/normal.bam "$data"/pon*.bam \
    --targets targets.bed --fasta "$data/ref.fa" -m amplicon --segment-method haar -p "$threads" \
    --output-reference ref.cnn -d cnvkit/
  local kit=($secs $cpu $mem)
  printf "%-22s %8s %8s %8s\n" run wall_s cpu_s rss_mb
  printf "%-22s %8.2f %8.2f %8d\n" "CNV --create_pon" "${pon[@]}" "CNV --pon" "${apply[@]}" "cnvkit batch" "${kit[@]}"
  awk -v a="${pon[0]}" -v b="${apply[0]}" -v c="${kit[0]}" 'BEGIN {
    printf "ours / cnvkit wall: %.3f (target <= 0.5)\n", (a + b) / c }'
  local tangent segmentation
  tangent=$(step_time "$out/call_apply.err" "CNV panel tangent products")
  segmentation=$(step_time "$out/call_apply.err" "CNV segmentation")
  printf "our stages: panel run %.2f s (filters %s s, decomposition %s s, pseudo-inverse %s s); apply run %.2f s: traversal and tables %.2f s, tangent normalisation %s s, segmentation %s s\n" \
    "${pon[0]}" "$(step_time "$out/call_pon.err" "CNV panel filters")" \
    "$(step_time "$out/call_pon.err" "CNV panel decomposition")" "$(step_time "$out/call_pon.err" "CNV panel pseudo-inverse")" \
    "${apply[0]}" "$(echo "${apply[0]} - $tangent - $segmentation" | bc -l)" "$tangent" "$segmentation"
  /usr/bin/python3 "$root/bench/cnv/score_calls.py" t.seg.tn.tsv "$data/cnv.bed" --seg t.seg \
    --cnvkit "cnvkit/tumor.call.cns" || true
}

if [ "$stage" = segment ]; then
  bench_segment
  exit 0
fi
if [ "$stage" = panel ]; then
  bench_panel
  exit 0
fi
if [ "$stage" = create ]; then
  bench_create
  exit 0
fi

if [ -n "${CNV_SET:-}" ]; then
  # A set made earlier, used as it is (read only).
  data=$(cd "$CNV_SET" && pwd)
  [ -s "$data/cnv.bed" ] && [ -s "$data/targets.named.bed" ] || { echo "$data is not a capture set of the kit" >&2; exit 1; }
else
  overrides=(--set capture=1)
  for kv in "$@"; do overrides+=(--set "$kv"); done
  data="$build/bench-data/cnv-large$(printf '_%s' "$@" | tr -c 'A-Za-z0-9_.\n' '-')"
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large "${overrides[@]}" \
    --threads "$threads" "$data" >&2
fi

cd "$out"
if [ "$stage" = call ]; then
  bench_call
  exit 0
fi
samples=(normal $(cd "$data" && ls pon*.bam | sed 's/\.bam$//' | sort))
inputs=()
for s in "${samples[@]}"; do inputs+=(-i "$data/$s.bam"); done

timed ours "$driver" -t "$threads" -r "$data/ref.fa" "${inputs[@]}" --algo CNV --target "$data/targets.named.bed" \
  --debug 1 --create_coverage cov.tsv
ours=($secs $cpu $mem)

bedcov() { samtools bedcov -c -g 0x100 processed.bed "$data/$1.bam" > "bedcov.$1"; }
export -f bedcov
export data
timed serial bash -c 'for s in "$@"; do bedcov "$s"; done' _ "${samples[@]}"
serial=($secs $cpu $mem)
timed parallel bash -c 'printf "%s\n" "$@" | xargs -P '"$threads"' -I{} bash -c "bedcov {}"' _ "${samples[@]}"
parallel=($secs $cpu $mem)

# Columns of cov.tsv in byte order of the sample names.
sorted=($(printf '%s\n' "${samples[@]}" | LC_ALL=C sort))
bad=0
for k in "${!sorted[@]}"; do
  s=${sorted[$k]}
  if ! cmp -s <(tail -n +4 cov.tsv | cut -f 1-4,$((5 + k))) <(cut -f 1-4,6 "bedcov.$s"); then
    echo "counts differ for $s" >&2
    bad=1
  fi
done
targets=$(tail -n +4 cov.tsv | wc -l)
printf "%d targets, %d samples; counts %s\n" "$targets" "${#samples[@]}" "$([ $bad = 0 ] && echo equal || echo DIFFER)"
printf "%-22s %8s %8s %8s\n" run wall_s cpu_s rss_mb
printf "%-22s %8.2f %8.2f %8d\n" "CNV -t $threads" "${ours[@]}" "bedcov serial" "${serial[@]}" \
  "bedcov xargs -P $threads" "${parallel[@]}"
awk -v a="${ours[0]}" -v b="${parallel[0]}" -v c="${serial[0]}" 'BEGIN {
  printf "ours / bedcov -P: %.3f (target <= 0.5); ours / serial: %.3f\n", a / b, a / c }'
[ "$stage" = coverage ] || { bench_panel; bench_create; (cd "$out" && bench_call); bench_segment; }
exit $bad
