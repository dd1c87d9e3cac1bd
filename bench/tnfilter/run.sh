#!/usr/bin/env bash
# TNfilter on caller-form calls (variant/test/algo/onco/caller_calls.py) at
# the truth positions of the simulation kit's large set, scaled to each
# record count, at 1 and 8 threads, against `bcftools view --threads 8 -Oz`
# over the same file: wall times and their ratio, records per second of each
# learning pass and of the output pass, the clustering fits' share, peak
# RSS, and whether the outputs are the same at both thread counts. All
# nineteen filters run, the contamination and segmentation tables written
# from the set's truth (caller_calls.py's truth_cont.tsv and truth_seg.tsv),
# an orientation prior table made by the Python orientation model
# (variant/test/algo/onco/orientation_model.py) and a per-strand minimum of
# 1. Then each filter's share of the predict time (orientation: its
# posterior calls): at the first record count and 1 thread, the run with
# that filter alone less the run with none (learning passes and output,
# fits left out), over the sum of those differences.
# Target: at 8 threads, everything but the fits takes at most 1.0 x the
# bcftools pass at 10^6 records (the fits are sequential and reported apart).
# Usage: bench/tnfilter/run.sh [build-dir] [record counts] [thread counts] [set dir]
#   defaults: build, "100000 1000000", "1 8", the large set made in
#   <build-dir>/bench-data/tnfilter-large (the inputs go next to it)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sizes=${2:-"100000 1000000"}
threads=${3:-"1 8"}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
kit="$root/variant/test/support/sim/simulate.py"
calls="$root/variant/test/algo/onco/caller_calls.py"
data=${4:-$build/bench-data/tnfilter-large}
tag=$(basename "$data")
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large --threads 8 "$data" >/dev/null
fi
data=$(cd "$data" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
base=$(/usr/bin/python3 "$calls" "$data" "$out/base" | awk '{print $1}')
/usr/bin/python3 "$root/variant/test/algo/onco/orientation_model.py" "$out/priors.tsv" --sample tumor >/dev/null
extra="--orientation_priors $out/priors.tsv --min_alt_reads_per_strand 1"

# Runs a command in folder $1; wall seconds and peak KB into $wall and $peak,
# standard error kept in $out/err.
measure() {
  local dir=$1
  shift
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$out/time" "$@" 2>"$out/err" >/dev/null) || { cat "$out/err" >&2; exit 1; }
  read -r wall peak < "$out/time"
}
# Seconds of the driver's timer named $1 in $out/err (0 when absent).
timer() {
  awk -v name="$1:" 'index($0, name) == 1 { for (i = 1; i <= NF; ++i) if ($i == "real") print $(i - 1) }' \
    "$out/err" | tail -1 | sed 's/^$/0/'
}

# The options of the filters that read tables or are off by default.
tables() {
  echo "--contamination $1/truth_cont.tsv --tumor_segments $1/truth_seg.tsv --unique_alt_reads 3 --max_n_ratio 0.5"
}
# Seconds of the learning passes and the output pass of the last run (the
# wall time less the fits).
predict_seconds() {
  echo "$wall - $(timer "TNfilter learning fit")" | bc -l
}

# The one-minute load average when a row's runs end (the machine is shared).
load() {
  cut -d' ' -f1 /proc/loadavg
}

printf '%-8s %-4s %8s %8s %7s %9s %9s %9s %9s %6s %8s %-4s %s\n' records t ours_s bcf_s ratio pass0/s pass1/s pass2/s \
  output/s fits peak_MB same load
for size in $sizes; do
  copies=$(( (size + base - 1) / base ))
  input="$build/bench-data/tnfilter-$tag-$size"
  if [ ! -e "$input/calls.vcf.gz.stats" ]; then
    /usr/bin/python3 "$calls" --copies "$copies" "$data" "$input" >/dev/null
  fi
  records=$(bcftools view -H "$input/calls.vcf.gz" | wc -l)
  measure "$out" bcftools view --threads 8 -Oz -o "$out/bcf.vcf.gz" "$input/calls.vcf.gz"
  bcf=$wall
  first=""
  for t in $threads; do
    measure "$out" "$driver" -t "$t" -r "$data/ref.fa" --algo TNfilter -v "$input/calls.vcf.gz" \
      --tumor_sample tumor --normal_sample normal $(tables "$input") $extra "$out/t$t.vcf.gz"
    fits=$(timer "TNfilter learning fit")
    rates=()
    learned=0
    for pass in 0 1 2; do
      seconds=$(timer "TNfilter learning pass $pass")
      learned=$(echo "$learned + $seconds" | bc -l)
      rates+=("$(awk -v n="$records" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')")
    done
    rest=$(echo "$wall - $learned - $fits" | bc -l)
    output=$(awk -v n="$records" -v s="$rest" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')
    same="-"
    if [ -z "$first" ]; then
      first=$t
    else
      a=$(bcftools view -H "$out/t$first.vcf.gz" | md5sum)
      b=$(bcftools view -H "$out/t$t.vcf.gz" | md5sum)
      same=no
      [ "$a" = "$b" ] && cmp -s "$out/t$first.vcf.gz.stats" "$out/t$t.vcf.gz.stats" && same=yes
    fi
    ratio=$(awk -v o="$wall" -v f="$fits" -v b="$bcf" 'BEGIN { printf "%.2f", (b > 0 ? (o - f) / b : 0) }')
    printf '%-8s %-4s %8.2f %8.2f %7s %9s %9s %9s %9s %5.0f%% %8.0f %-4s %s\n' "$records" "$t" "$wall" "$bcf" "$ratio" \
      "${rates[0]}" "${rates[1]}" "${rates[2]}" "$output" \
      "$(awk -v f="$fits" -v w="$wall" 'BEGIN { print (w > 0 ? 100 * f / w : 0) }')" "$((peak / 1024))" "$same" "$(load)"
  done
done
echo "ratio: (ours - fits) / bcftools; target <= 1.0 at 8 threads and 10^6 records; same: output as at the first thread count;"
echo "load: the one-minute load average of the machine (8 cores) after the row's runs"

# Each filter's share of the predict time.
first=$(echo $sizes | awk '{print $1}')
input="$build/bench-data/tnfilter-$tag-$first"
run_with() {
  measure "$out" "$driver" -t 1 -r "$data/ref.fa" --algo TNfilter -v "$input/calls.vcf.gz" \
    --tumor_sample tumor --normal_sample normal $(tables "$input") $extra "$@" "$out/share.vcf.gz"
  predict_seconds
}
filters=$("$driver" --help algo TNfilter 2>&1 | awk '/^Available filters:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')
all=$(echo $filters | tr ' ' ',')
none=$(run_with --disable_filter "$all")
declare -A alone
total=0
for f in $filters; do
  others=$(echo $filters | tr ' ' '\n' | grep -vx "$f" | paste -sd, -)
  seconds=$(run_with --disable_filter "$others")
  alone[$f]=$(echo "s = $seconds - $none; if (s < 0) s = 0; s" | bc -l)
  total=$(echo "$total + ${alone[$f]}" | bc -l)
done
printf '\npredict share at %s records, 1 thread (no filter: %.2f s)\n%-18s %8s %6s\n' "$first" "$none" filter seconds share
for f in $filters; do
  printf '%-18s %8.2f %5.1f%%\n' "$f" "${alone[$f]}" \
    "$(awk -v a="${alone[$f]}" -v t="$total" 'BEGIN { print (t > 0 ? 100 * a / t : 0) }')"
done
