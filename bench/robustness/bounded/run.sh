#!/usr/bin/env bash
# Bounded runs, by hand (never in CI): time, part files and memory stay
# bounded with many intervals, many read groups and huge option values, and
# a stop signal ends a run at once with nothing left behind.
#
#   bench/robustness/bounded/run.sh [build-dir] [threads] [data-dir]
#
# The data: the simulation kit's germline profile, one contig of 1 Mb at 30x
# (2x150 bp), made once in <build-dir>/bench-data/germline-1000000 unless
# data-dir names such a set; copies of its BAM with the reads spread over 2,
# 100 and 1,000 read groups (regroup.py) are made beside it.
#
# Prints, one figure a line:
# - Helicaro over the whole contig, then over 100,000 one-base intervals
#   (every tenth base): wall seconds, their ratio (target <= 2) and the most
#   files the run directory held at one time (sampled every 50 ms; target: a
#   few hundred at most);
# - SIGTERM to the interval run at 1 s, at the 50 % progress line and at the
#   100 % one (the merge and finish): seconds from the signal to the exit
#   (target <= 2), the status (143) and whether an output or the run
#   directory was left;
# - QualCal with 1,000 read groups: status, peak RSS (target: 2 GB) or the
#   memory message; the partial table (--shard over 500 kb) of 100 groups
#   against the one of 2 groups (target: at most 10 times the size);
# - WgsMetricsAlgo --coverage_cap 2000000000 and -t 100000: status and the
#   message.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
data=${3:-$build/bench-data/germline-1000000}
driver=$build/bin/driver
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in samtools /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile germline --seed 54 \
    --set length=1000000 --set read_length=150 --set fragment=450 --set fragment_sd=40 --threads 4 "$data" \
    >/dev/null || { echo "making $data failed" >&2; exit 1; }
fi
for g in 2 100 1000; do
  [ -e "$data/rg$g.bam.bai" ] || /usr/bin/python3 "$root/bench/robustness/bounded/regroup.py" \
    "$data/sim.bam" "$data/rg$g.bam" "$g" || exit 1
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
contig=$(cut -f1 "$data/ref.fa.fai" | head -1)
length=$(cut -f2 "$data/ref.fa.fai" | head -1)
awk -v c="$contig" -v n="$length" 'BEGIN { for (p = 0; p < n && k < 100000; p += 10) { print c "\t" p "\t" p + 1; ++k } }' \
  >"$out/points.bed"

# watch DIR: the most entries DIR held at one time, sampled every 50 ms
# until the file $out/stop appears; printed at the end.
watch() {
  local most=0 n
  while [ ! -e "$out/stop" ]; do
    n=$(find "$1" -mindepth 2 -maxdepth 2 2>/dev/null | wc -l)
    [ "$n" -gt "$most" ] && most=$n
    sleep 0.05
  done
  echo "$most"
}

# helicaro NAME [DRIVER OPTIONS...]: one timed Helicaro run into
# $out/NAME.vcf.gz with its run directory under $out/tmp-NAME; wall seconds
# in $secs, the most run-directory files in $most.
helicaro() {
  local name=$1
  shift
  mkdir -p "$out/tmp-$name"
  rm -f "$out/stop"
  watch "$out/tmp-$name" >"$out/$name.most" &
  local watcher=$! start end
  start=$(date +%s.%N)
  "$driver" -t "$threads" --temp_dir "$out/tmp-$name" -r "$data/ref.fa" -i "$data/sim.bam" "$@" \
    --algo Helicaro "$out/$name.vcf.gz" 2>"$out/$name.err" >/dev/null || { echo "$name failed" >&2; tail -3 "$out/$name.err" >&2; }
  end=$(date +%s.%N)
  touch "$out/stop"
  wait "$watcher"
  secs=$(echo "$end - $start" | bc -l)
  most=$(cat "$out/$name.most")
}

helicaro whole
whole=$secs
printf "Helicaro whole contig: %.1f s, at most %d run-directory files\n" "$whole" "$most"
helicaro points --interval "$out/points.bed"
printf "Helicaro 100,000 one-base intervals: %.1f s (%.2f x the whole contig, target <= 2), at most %d run-directory files\n" \
  "$secs" "$(echo "$secs / $whole" | bc -l)" "$most"
printf "  records: %d over the intervals, %d over the whole contig\n" \
  "$(zcat "$out/points.vcf.gz" | grep -vc '^#')" "$(zcat "$out/whole.vcf.gz" | grep -vc '^#')"

# stopped WHEN: SIGTERM to the interval run at WHEN (a number of seconds, or
# a progress percentage as "50%"); prints the seconds to the exit, the
# status and what was left.
stopped() {
  local when=$1 name=stop-${1%\%}
  mkdir -p "$out/tmp-$name"
  "$driver" -t "$threads" --temp_dir "$out/tmp-$name" -r "$data/ref.fa" -i "$data/sim.bam" \
    --interval "$out/points.bed" --algo Helicaro "$out/$name.vcf.gz" 2>"$out/$name.err" >/dev/null &
  local pid=$! sent end status
  case $when in
    *%) until grep -q "^progress ${when}" "$out/$name.err" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null; do sleep 0.01; done ;;
    *) sleep "$when" ;;
  esac
  sent=$(date +%s.%N)
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  end=$(date +%s.%N)
  local left
  left=$(find "$out" -maxdepth 1 -name "$name.vcf.gz*" | wc -l)
  left=$((left + $(find "$out/tmp-$name" -mindepth 1 | wc -l)))
  printf "SIGTERM at %s: ended %.2f s later (target <= 2), status %d, %d files left\n" \
    "$when" "$(echo "$end - $sent" | bc -l)" "$status" "$left"
}
stopped 1
stopped 50%
stopped 100%

# QualCal: peak RSS and status with 1,000 read groups over the whole slice.
/usr/bin/time -o "$out/qcal.time" -f "%M" "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/rg1000.bam" \
  --algo QualCal "$out/rg1000.table" 2>"$out/qcal.err" >/dev/null
status=$?
printf "QualCal 1,000 read groups: status %d, peak RSS %d MB (target <= 2048)%s\n" "$status" \
  "$(($(tail -1 "$out/qcal.time" | tr -cd 0-9) / 1024))" \
  "$( [ "$status" -ne 0 ] && printf ", message: %s" "$(grep -m1 Error "$out/qcal.err")")"
for g in 2 100; do
  "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/rg$g.bam" --shard "$contig:1-500000" \
    --algo QualCal "$out/part$g.table" 2>"$out/part$g.err" >/dev/null || echo "partial table of $g groups failed"
done
p2=$(stat -c %s "$out/part2.table" 2>/dev/null || echo 0)
p100=$(stat -c %s "$out/part100.table" 2>/dev/null || echo 0)
printf "QualCal partial table over 500 kb: 2 groups %d bytes, 100 groups %d bytes (%.1f x, target <= 10)\n" \
  "$p2" "$p100" "$(echo "$p100 / ($p2 + ($p2 == 0))" | bc -l)"

# Huge option values.
"$driver" -t "$threads" -r "$data/ref.fa" -i "$data/sim.bam" --algo WgsMetricsAlgo --coverage_cap 2000000000 \
  "$out/wgs.txt" 2>"$out/wgs.err" >/dev/null
printf "WgsMetricsAlgo --coverage_cap 2000000000: status %d, %s\n" $? "$(tail -1 "$out/wgs.err")"
"$driver" -t 100000 -r "$data/ref.fa" -i "$data/sim.bam" --algo WgsMetricsAlgo "$out/wgs-t.txt" \
  2>"$out/t.err" >/dev/null
printf "%s\n" "-t 100000: status $?, $(tail -1 "$out/t.err")"
