#!/usr/bin/env bash
# Kelvano's join and its merge of partial evidence files on the simulation
# kit's large tumor-normal set, against bcftools concat -a -Oz of the same
# files: wall times, the ratios and peak RSS.
# Inputs, made by inputs.py (seeded) over the set's reference contigs: a
# two-sample small-variant VCF of 1,000,000 records, an SV VCF of 10,000
# <DEL> records (a quarter filtered out, a fifth IMPRECISE), the small VCF
# cut into 8 consecutive partials, and a data evidence file of as many lines
# cut into 8 consecutive partials and dealt out to 8 partials that overlap.
# The join runs alone (kelvano_join_bench: what a solver run does after the
# SV stage, on a pool of the given threads), at mask margins 0 and 100; the
# merges are driver --passthru --algo Kelvano with --merge (the small-variant
# partials) and --merge_sv_data (the evidence partials, both kinds);
# bcftools has as many threads. Three rounds, medians of wall and CPU
# seconds. Target: at most 1.0 x bcftools for each. Then the
# normal run (one read load for both callers) against the sum of a
# --disable_detector sv run and a stand-alone TNsv run on the same pair
# (target: at most 0.9 x that sum), with delly call (whole run) beside them,
# and the --disable_detector sv run against Helicaro on tumor.bam (the caller
# core's yardstick, at most 2 x). The machine may be shared: the ratios are
# indicative.
# With BASE_DRIVER (a driver built from an earlier commit, in its configured
# build directory, where its own join program is built too) every join,
# merge and run is repeated once on the base build and its output compared
# with this build's, byte for byte after the command-line header lines.
# Usage: bench/kelvano/run.sh [build-dir] [threads] [records] [set-dir]
#   (defaults: build, 8, 1000000, the large set in <build-dir>/bench-data/sim-large;
#   KELVANO_BENCH_JOIN_ONLY=1 stops after the join and the merge)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
records=${3:-1000000}
driver="$build/bin/driver"
base=${BASE_DRIVER:-}
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
[ -z "$base" ] || [ -x "$base" ] || { echo "BASE_DRIVER $base is not an executable" >&2; exit 1; }
command -v bcftools >/dev/null || { echo "bcftools is missing (scripts/setup installs it)" >&2; exit 1; }
kit="$root/variant/test/support/sim/simulate.py"
data=${4:-$build/bench-data/sim-large}
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large --threads "$threads" "$data" >/dev/null
fi
if [ -n "$base" ]; then
  # The base build's own join program, built from its own source tree.
  base_build=$(cd "$(dirname "$base")/.." && pwd)
  base_root=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$base_build/CMakeCache.txt")
  . "$base_root/bench/lib/build.sh"
  bench_program "$base_build" kelvano_join_bench
  base_program=$program
fi
. "$root/bench/lib/build.sh"
bench_program "$build" kelvano_join_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

sv_records=$((records / 100))
/usr/bin/python3 "$root/bench/kelvano/inputs.py" "$data" "$out" "$records" "$sv_records" 8
partials=$(for p in 0 1 2 3 4 5 6 7; do printf '%s ' "$out/part$p.vcf.gz"; done)
data_partials=$(for p in 0 1 2 3 4 5 6 7; do printf '%s ' "$out/data$p.vcf.gz"; done)
mixed=$(for p in 0 1 2 3 4 5 6 7; do printf '%s ' "$out/mix$p.vcf.gz"; done)

# Three rounds, each tool in turn; the medians count (wall and CPU seconds).
body() { bcftools view -H "$1" | md5sum; }
# Evidence lines as written (bcftools would print their QUAL "*" as 0).
lines() { bgzip -dc "$1" | grep -v '^#' | md5sum; }
declare -A t c m
for _ in 1 2 3; do
  for margin in 0 100; do
    timed join$margin "$program" "$data/ref.fa" "$out/small.vcf.gz" "$out/sv.vcf.gz" "$out/join$margin.vcf.gz" \
      $margin "$threads"
    t[join$margin]+="$secs " c[join$margin]+="$cpu " m[join$margin]=$mem
  done
  timed concat bcftools concat --no-version -a --threads "$threads" -Oz -o "$out/concat.vcf.gz" "$out/small.vcf.gz" \
    "$out/sv.vcf.gz"
  t[concat]+="$secs " c[concat]+="$cpu " m[concat]=$mem
  # shellcheck disable=SC2086
  timed merge "$driver" -t "$threads" --passthru --algo Kelvano --merge "$out/merged.vcf.gz" $partials
  t[merge]+="$secs " c[merge]+="$cpu " m[merge]=$mem
  # shellcheck disable=SC2086
  timed concat8 bcftools concat --no-version -a --threads "$threads" -Oz -o "$out/concat8.vcf.gz" $partials
  t[concat8]+="$secs " c[concat8]+="$cpu " m[concat8]=$mem
  # shellcheck disable=SC2086
  timed data "$driver" -t "$threads" --passthru --algo Kelvano --merge_sv_data "$out/data.vcf.gz" $data_partials
  t[data]+="$secs " c[data]+="$cpu " m[data]=$mem
  # shellcheck disable=SC2086
  timed concatdata bcftools concat --no-version -a --threads "$threads" -Oz -o "$out/concatdata.vcf.gz" \
    $data_partials
  t[concatdata]+="$secs " c[concatdata]+="$cpu " m[concatdata]=$mem
  # shellcheck disable=SC2086
  timed mix "$driver" -t "$threads" --passthru --algo Kelvano --merge_sv_data "$out/mixed.vcf.gz" $mixed
  t[mix]+="$secs " c[mix]+="$cpu " m[mix]=$mem
  # shellcheck disable=SC2086
  timed concatmix bcftools concat --no-version -a --threads "$threads" -Oz -o "$out/concatmix.vcf.gz" $mixed
  t[concatmix]+="$secs " c[concatmix]+="$cpu " m[concatmix]=$mem
done
for key in "${!t[@]}"; do
  # shellcheck disable=SC2086
  t[$key]=$(median ${t[$key]}) c[$key]=$(median ${c[$key]})
done
same=$([ "$(body "$out/merged.vcf.gz")" = "$(body "$out/small.vcf.gz")" ] && echo yes || echo NO)
same_data=$([ "$(lines "$out/data.vcf.gz")" = "$(lines "$out/evidence.vcf.gz")" ] && echo yes || echo NO)
same_mixed=$([ "$(lines "$out/mixed.vcf.gz")" = "$(lines "$out/evidence.vcf.gz")" ] && echo yes || echo NO)
# Without a mask the join holds the concatenation's records less the SV
# records that did not pass.
joined=$([ "$(bcftools view -H "$out/join0.vcf.gz" | sort | md5sum)" = "$(bcftools view -H "$out/concat.vcf.gz" |
  awk -F'\t' '$5 != "<DEL>" || $7 == "PASS" || $7 == "."' | sort | md5sum)" ] && echo yes || echo NO)

printf "set %s, %s threads, %d small and %d SV records (medians of 3, load %s):\n" "$(basename "$data")" \
  "$threads" "$(bcftools view -H "$out/small.vcf.gz" | wc -l)" "$(bcftools view -H "$out/sv.vcf.gz" | wc -l)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '  %-26s %7.2f s  cpu %6.2f s  peak %5d MB' "$1" "${t[$2]}" "${c[$2]}" "${m[$2]}"; }
for margin in 0 100; do
  row "join, sv_mask_ext $margin" join$margin
  printf '  %d records out\n' "$(bcftools view -H "$out/join$margin.vcf.gz" | wc -l)"
done
row "bcftools concat -a" concat
printf '  the mask-free join holds its records: %s\n' "$joined"
row "merge of 8" merge
printf '  records equal the whole file: %s\n' "$same"
row "bcftools concat -a of 8" concat8
echo
row "merge_sv_data of 8" data
printf '  lines equal the whole evidence file: %s\n' "$same_data"
row "bcftools concat -a of 8" concatdata
echo
row "merge_sv_data, overlapping" mix
printf '  lines equal the whole evidence file: %s\n' "$same_mixed"
row "bcftools concat -a of them" concatmix
echo
ratios() {
  local -n v=$2
  printf '  %s ratios: join / concat %.3f (mask 0), %.3f (mask 100), merge / concat %.3f, merge_sv_data / concat %.3f (overlapping %.3f)\n' \
    "$1" "$(echo "${v[join0]} / ${v[concat]}" | bc -l)" "$(echo "${v[join100]} / ${v[concat]}" | bc -l)" \
    "$(echo "${v[merge]} / ${v[concat8]}" | bc -l)" "$(echo "${v[data]} / ${v[concatdata]}" | bc -l)" \
    "$(echo "${v[mix]} / ${v[concatmix]}" | bc -l)"
}
# same A B: A and B hold the same text after their command-line header lines.
same() {
  cmp -s <(bgzip -dc "$1" | grep -v '^##BrevantoCommandLine') <(bgzip -dc "$2" | grep -v '^##BrevantoCommandLine') &&
    echo same || echo DIFFERENT
}
ratios wall t
ratios cpu c
echo "  targets: wall ratios <= 1.0"
if [ -n "$base" ]; then
  echo "against the base build $base:"
  for margin in 0 100; do
    timed basejoin$margin "$base_program" "$data/ref.fa" "$out/small.vcf.gz" "$out/sv.vcf.gz" \
      "$out/basejoin$margin.vcf.gz" $margin "$threads"
    echo "  join, sv_mask_ext $margin: $(same "$out/join$margin.vcf.gz" "$out/basejoin$margin.vcf.gz")"
  done
  for run in merge:--merge:merged:partials data:--merge_sv_data:data:data_partials mix:--merge_sv_data:mixed:mixed; do
    IFS=: read -r key option file list <<<"$run"
    # shellcheck disable=SC2086
    timed base$key "$base" -t "$threads" --passthru --algo Kelvano "$option" "$out/base$file.vcf.gz" ${!list}
    echo "  $key ($option): $(same "$out/$file.vcf.gz" "$out/base$file.vcf.gz")"
  done
fi
[ "${KELVANO_BENCH_JOIN_ONLY:-0}" = 1 ] && exit 0

# ---- the normal run against its two halves ----
in_pair=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam")
samples=(--tumor_sample tumor --normal_sample normal)
timed normal "$driver" -t "$threads" "${in_pair[@]}" --algo Kelvano "${samples[@]}" "$out/normal.vcf.gz"
normal=$secs normal_mem=$mem
timed nosv "$driver" -t "$threads" "${in_pair[@]}" --algo Kelvano "${samples[@]}" --disable_detector sv \
  "$out/nosv.vcf.gz"
nosv=$secs nosv_mem=$mem
timed tnsv "$driver" -t "$threads" "${in_pair[@]}" --algo TNsv "${samples[@]}" \
  --data_tmp_output "$out/d.vcf.gz" --mate_tmp_output "$out/m.vcf.gz" "$out/ev"
tnsv=$secs tnsv_mem=$mem
timed helicaro "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo Helicaro "$out/h.vcf.gz"
helicaro=$secs helicaro_mem=$mem
delly_row="  delly call            (not installed)"
if command -v delly >/dev/null; then
  timed delly env OMP_NUM_THREADS="$threads" delly call -g "$data/ref.fa" -o "$out/delly.bcf" \
    "$data/tumor.bam" "$data/normal.bam"
  delly_row=$(printf '  delly call            %8.2f s  peak %6d MB' "$secs" "$mem")
fi
small_equal=$([ "$(bgzip -dc "$out/normal.vcf.gz" | grep -v '^#' | grep -v 'SVTYPE=' | md5sum)" = \
  "$(bgzip -dc "$out/nosv.vcf.gz" | grep -v '^#' | md5sum)" ] && echo yes || echo NO)
printf 'normal run on %s, %s threads:\n' "$(basename "$data")" "$threads"
printf '  Kelvano               %8.2f s  peak %6d MB  small records equal the run without SV: %s\n' "$normal" \
  "$normal_mem" "$small_equal"
printf '  --disable_detector sv %8.2f s  peak %6d MB\n' "$nosv" "$nosv_mem"
printf '  TNsv                  %8.2f s  peak %6d MB\n' "$tnsv" "$tnsv_mem"
printf '  Helicaro (tumor)      %8.2f s  peak %6d MB\n' "$helicaro" "$helicaro_mem"
echo "$delly_row"
printf '  Kelvano / (no-SV run + TNsv) %.3f (target <= 0.9), no-SV run / Helicaro %.3f (target <= 2)\n' \
  "$(echo "$normal / ($nosv + $tnsv)" | bc -l)" "$(echo "$nosv / $helicaro" | bc -l)"
if [ -n "$base" ]; then
  echo "against the base build $base:"
  timed basenormal "$base" -t "$threads" "${in_pair[@]}" --algo Kelvano "${samples[@]}" "$out/basenormal.vcf.gz"
  timed basenosv "$base" -t "$threads" "${in_pair[@]}" --algo Kelvano "${samples[@]}" --disable_detector sv \
    "$out/basenosv.vcf.gz"
  timed basetnsv "$base" -t "$threads" "${in_pair[@]}" --algo TNsv "${samples[@]}" \
    --data_tmp_output "$out/based.vcf.gz" --mate_tmp_output "$out/basem.vcf.gz" "$out/baseev"
  timed basehelicaro "$base" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo Helicaro "$out/baseh.vcf.gz"
  for file in normal nosv d m h; do
    echo "  $file.vcf.gz: $(same "$out/$file.vcf.gz" "$out/base$file.vcf.gz")"
  done
fi
