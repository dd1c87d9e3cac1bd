#!/usr/bin/env bash
# The region callers on this build against BASE_DRIVER (a driver built from
# an earlier commit) on one simulation-kit set: Redividuza (variant and gvcf
# mode, with a haplotype BAM), Helicaro, DEzarizuzazo (area-info table and
# haplotype BAM), RAvozazoziri2 and Kelvano on the tumor-normal pair, each at
# -t 1, at -t THREADS and at -t THREADS on 50 kb shards. Every output of a
# run is compared with the base driver's of the same form: VCF records and
# header after the command-line lines, the haplotype BAM's records (samtools
# view) and the area-info table; a difference is printed and the script ends
# with status 1 (COMPARE=0 skips this part). Then, unless TIMING=0, the wall
# of both drivers at -t THREADS and the user-space instructions at -t 1
# (perf stat -e instructions:u; CPU seconds where the machine has no such
# counter), alternated over ROUNDS rounds (default 2), with the load average
# beside each figure. COUNT=callgrind counts the -t 1 instructions with
# callgrind instead, over INTERVAL (default chr1:1-30000): load-blind where
# the processor has no counter.
# CASES (a list of the case names below) runs only those.
# Usage: BASE_DRIVER=... bench/machine/run.sh [build-dir] [set-dir] [threads]
#   (set-dir: simulate.py set --profile small, made by hand once)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=${2:?the set directory}
threads=${3:-8}
rounds=${ROUNDS:-2}
base=${BASE_DRIVER:?BASE_DRIVER names the driver to compare with}
driver="$build/bin/driver"
for exe in "$driver" "$base"; do [ -x "$exe" ] || { echo "$exe is not an executable" >&2; exit 1; }; done
for tool in bcftools samtools bc; do command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }; done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }

tumor=(-r "$data/ref.fa" -i "$data/tumor.bam")
pair=("${tumor[@]}" -i "$data/normal.bam")
samples=(--tumor_sample tumor --normal_sample normal)
# case NAME: the driver options, then the algo and its options; OUT the output.
run_case() {
  local name=$1 exe=$2 dir=$3; shift 3
  mkdir -p "$dir"
  case $name in
    redividuza) "$exe" "$@" "${tumor[@]}" --algo Redividuza --bam_output "$dir/hap.bam" "$dir/out.vcf.gz" ;;
    redividuza_gvcf) "$exe" "$@" "${tumor[@]}" --algo Redividuza --emit_mode gvcf "$dir/out.vcf.gz" ;;
    helicaro) "$exe" "$@" "${tumor[@]}" --algo Helicaro --bam_output "$dir/hap.bam" "$dir/out.vcf.gz" ;;
    helicaro_gvcf) "$exe" "$@" "${tumor[@]}" --algo Helicaro --emit_mode gvcf "$dir/out.vcf.gz" ;;
    dezarizuzazo) "$exe" "$@" "${pair[@]}" --algo DEzarizuzazo "${samples[@]}" --area_info "$dir/area.txt" \
      --bam_output "$dir/hap.bam" "$dir/out.vcf.gz" ;;
    ravozazoziri2) "$exe" "$@" "${pair[@]}" --algo RAvozazoziri2 "${samples[@]}" "$dir/out.vcf.gz" ;;
    kelvano) "$exe" "$@" "${pair[@]}" --algo Kelvano "${samples[@]}" "$dir/out.vcf.gz" ;;
  esac >"$dir/log" 2>&1
}
# body DIR: the comparable text of each output of a run, one file per output.
body() {
  local dir=$1
  bcftools view --no-version "$dir/out.vcf.gz" | grep -v '^##BrevantoCommandLine' >"$dir/out.txt"
  [ ! -e "$dir/hap.bam" ] || samtools view "$dir/hap.bam" >"$dir/hap.txt"
  [ ! -e "$dir/area.txt" ] || cp "$dir/area.txt" "$dir/area.cmp"
}
cases=(${CASES:-redividuza redividuza_gvcf helicaro helicaro_gvcf dezarizuzazo ravozazoziri2 kelvano})
forms=("t1:-t 1" "t$threads:-t $threads" "shards:-t $threads --traverse_param 50000/1000")
status=0
[ "${COMPARE:-1}" = 0 ] && cases=()
for name in "${cases[@]}"; do
  for form in "${forms[@]}"; do
    label=${form%%:*}; read -ra opts <<<"${form#*:}"
    run_case "$name" "$base" "$out/base/$name/$label" "${opts[@]}" || { echo "$name $label: base run failed" >&2; exit 1; }
    run_case "$name" "$driver" "$out/new/$name/$label" "${opts[@]}" || { echo "$name $label: run failed" >&2; exit 1; }
    body "$out/base/$name/$label"; body "$out/new/$name/$label"
    same=yes
    for f in out.txt hap.txt area.cmp; do
      [ -e "$out/base/$name/$label/$f" ] || continue
      if ! cmp -s "$out/base/$name/$label/$f" "$out/new/$name/$label/$f"; then
        same=no; status=1
        diff "$out/base/$name/$label/$f" "$out/new/$name/$label/$f" | head -5
      fi
    done
    printf '%-16s %-7s records %6d  identical %s\n' "$name" "$label" \
      "$(grep -vc '^#' "$out/new/$name/$label/out.txt")" "$same"
  done
done
[ "${TIMING:-1}" = 0 ] && exit $status

# Timing: each driver in turn, ROUNDS rounds: the wall at -t THREADS, then
# at -t 1 the user-space instructions (perf stat -e instructions:u) where
# the machine counts them, else the CPU seconds (user + system).
counted() { perf stat -x, -e instructions:u true 2>&1 >/dev/null | grep -q '^[0-9]'; }
counts=cpu; command -v perf >/dev/null && counted && counts=instructions
[ "${COUNT:-}" = callgrind ] && counts=callgrind
for name in redividuza helicaro dezarizuzazo ravozazoziri2 kelvano; do
  for round in $(seq "$rounds"); do
    for side in base new; do
      exe=$driver; [ $side = base ] && exe=$base
      s=$(date +%s.%N)
      run_case "$name" "$exe" "$out/time" -t "$threads" || { echo "$name: timed run failed" >&2; exit 1; }
      e=$(date +%s.%N)
      wall=$(echo "$e - $s" | bc -l)
      if [ $counts = instructions ]; then
        perf stat -x, -e instructions:u -o "$out/perf.txt" \
          bash -c "$(declare -f run_case); $(declare -p tumor pair samples); run_case $name $exe $out/time1 -t 1"
        one="instructions:u $(grep -E '^[0-9]' "$out/perf.txt" | cut -d, -f1)"
      elif [ $counts = callgrind ]; then
        printf '#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file=%s "%s" "$@"\n' "$out/callgrind.txt" \
          "$exe" >"$out/counted" && chmod +x "$out/counted"
        run_case "$name" "$out/counted" "$out/time1" -t 1 --interval "${INTERVAL:-chr1:1-30000}" ||
          { echo "$name: callgrind run failed" >&2; exit 1; }
        one="instructions $(awk '/^totals:/ {print $2}' "$out/callgrind.txt")"
      else
        /usr/bin/time -f '%U %S' -o "$out/cpu.txt" \
          bash -c "$(declare -f run_case); $(declare -p tumor pair samples); run_case $name $exe $out/time1 -t 1"
        one="cpu $(awk '{printf "%.2f s", $1 + $2}' "$out/cpu.txt")"
      fi
      printf '%-14s round %d %-4s wall -t %d %7.2f s  -t 1 %s  load %s\n' "$name" "$round" "$side" "$threads" \
        "$wall" "$one" "$(load)"
    done
  done
done
exit $status
