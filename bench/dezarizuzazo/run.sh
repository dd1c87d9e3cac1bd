#!/usr/bin/env bash
# DEzarizuzazo and Kelvano (SV detection on) against their sister callers on
# the simulation kit's large tumor-normal set, in one run: Helicaro on the
# tumor alone and RAvozazoziri2 on the pair at -t THREADS, then DEzarizuzazo
# and Kelvano at -t THREADS, each round in that order (ROUNDS, default 2:
# the machine may be shared, so every figure is taken more than once, with
# the load average beside it). Per run: wall and CPU seconds, peak MB, the
# mean busy threads, the same over the last tenth of the wall time and the
# share of that tenth in which fewer than 1.5 threads ran (busy.py). The
# ratios DEzarizuzazo / Helicaro, DEzarizuzazo / RAvozazoziri2 and the same
# for Kelvano (targets: each at most 2 at -t 8). Beside each run the CPU its
# pool threads spent waiting for tasks (the run summary's idle line: the
# spinning of idle threads; the rest of that wait sleeps). With BASE_DRIVER (a
# driver built from an earlier commit) all four callers also run on it in
# each round, and the records of DEzarizuzazo and Kelvano are compared with
# this build's; with PERF_STAT=1 as well,
# the instructions each of DEzarizuzazo, Kelvano and RAvozazoziri2 takes at
# -t 1 over chr1:1-100000 on both builds and their ratio (perf stat where
# the processor counts them, else callgrind): a measure the load of a shared
# machine does not move.
# Then: both callers at -t 1 and with shards of SHARD_SIZE bases (default
# 100000: --traverse_param 100000/1000) at -t THREADS; every VCF is compared
# with the -t THREADS one, byte for byte after the command-line header line;
# with BASE_DRIVER the base build makes the same two runs and each is
# compared with this build's. The callers' own timers
# (pair HMM and realignment CPU, from the run summary) of the -t THREADS
# runs. With perf: a stage profile of each caller over chr1:1-200000 at -t 2
# (perf record --call-graph dwarf; inclusive share of the samples under each
# stage's function: activity and candidate loci, assembly, pair HMM,
# realignment, genotyping with annotation and output, annotation, output,
# read input, the SV stage; for Helicaro genotyping is its site scoring and
# call emission). Last, workload.sh: what each caller's pair HMM is asked to
# compute over chr1:1-30000 (regions, reads, haplotypes, pairs, the kernel
# work over Helicaro's and RAvozazoziri2's). With ROUNDS_ONLY=1 only the
# rounds run (a figure at another thread count, or a repeat).
# Usage: bench/dezarizuzazo/run.sh [build-dir] [threads] [set-dir]
#   (defaults: build, 8, <build-dir>/bench-data/sim-large, made once)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
data=${3:-$build/bench-data/sim-large}
rounds=${ROUNDS:-2}
shard=${SHARD_SIZE:-100000}
base=${BASE_DRIVER:-}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
[ -z "$base" ] || [ -x "$base" ] || { echo "BASE_DRIVER $base is not an executable" >&2; exit 1; }
for tool in bcftools bc; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
. "$root/bench/lib/sets.sh"
large_set "$data" "$threads"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

pair=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam")
samples=(--tumor_sample tumor --normal_sample normal)
load() { cut -d' ' -f1-3 /proc/loadavg; }
# measure NAME COMMAND...: busy.py's figures into wall cpu mem busy tail lone.
measure() {
  local name=$1; shift
  local line
  line=$(/usr/bin/python3 "$root/bench/dezarizuzazo/busy.py" "$out/$name.err" -- "$@") ||
    { echo "$name failed:" >&2; tail -5 "$out/$name.err" >&2; exit 1; }
  read -r wall cpu mem busy tail lone <<<"$line"
  t[$name]=$wall
  local idle
  idle=$(awk '/^idle:/ {print $4 + $6}' "$out/$name.err")
  printf '  %-30s %8.2f s  cpu %8.2f s  peak %5d MB  busy %5.2f  last tenth %5.2f  alone %4.2f  idle cpu %6.2f s  load %s\n' \
    "$name" "$wall" "$cpu" "$mem" "$busy" "$tail" "$lone" "${idle:-0}" "$(load)"
}
ratio() { echo "$1 / $2" | bc -l | cut -c1-5; }
body() { bcftools view --no-version "$1" | grep -v '^##BrevantoCommandLine' | md5sum | cut -c1-32; }
same() { [ "$(body "$1")" = "$(body "$2")" ] && echo same || echo DIFFERENT; }
# caller NAME DRIVER THREADS [driver options]: runs the caller NAME names.
caller() {
  local name=$1 exe=$2 n=$3; shift 3
  case $name in
    dez*) measure "$name" "$exe" -t "$n" "$@" "${pair[@]}" --algo DEzarizuzazo "${samples[@]}" "$out/$name.vcf.gz" ;;
    kel*) measure "$name" "$exe" -t "$n" "$@" "${pair[@]}" --algo Kelvano "${samples[@]}" "$out/$name.vcf.gz" ;;
  esac
}

declare -A t
echo "set $(basename "$data"), $threads threads, $rounds rounds, $(nproc) processors"
for round in $(seq 1 "$rounds"); do
  echo "round $round:"
  measure "hel$round" "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo Helicaro \
    "$out/hel$round.vcf.gz"
  measure "ravo$round" "$driver" -t "$threads" "${pair[@]}" --algo RAvozazoziri2 "${samples[@]}" "$out/ravo$round.vcf.gz"
  caller "dez$round" "$driver" "$threads"
  caller "kel$round" "$driver" "$threads"
  if [ -n "$base" ]; then
    measure "helbase$round" "$base" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo Helicaro \
      "$out/helbase$round.vcf.gz"
    measure "ravobase$round" "$base" -t "$threads" "${pair[@]}" --algo RAvozazoziri2 "${samples[@]}" \
      "$out/ravobase$round.vcf.gz"
    caller "dezbase$round" "$base" "$threads"
    caller "kelbase$round" "$base" "$threads"
    for c in hel ravo; do
      printf '  %s / base build %s, records %s\n' "$c" "$(ratio "${t[$c$round]}" "${t[${c}base$round]}")" \
        "$(same "$out/$c$round.vcf.gz" "$out/${c}base$round.vcf.gz")"
    done
  fi
  for c in dez kel; do
    printf '  %s / Helicaro %s, / RAvozazoziri2 %s (targets at most 2)' "$c" "$(ratio "${t[$c$round]}" "${t[hel$round]}")" \
      "$(ratio "${t[$c$round]}" "${t[ravo$round]}")"
    [ -z "$base" ] || printf ', / base build %s, records %s' "$(ratio "${t[$c$round]}" "${t[${c}base$round]}")" \
      "$(same "$out/$c$round.vcf.gz" "$out/${c}base$round.vcf.gz")"
    echo
  done
done

if [ -n "${PERF_STAT:-}" ] && [ -n "$base" ]; then
  if perf stat -x, -e instructions:u true 2>&1 | grep -q '^[0-9]'; then
    count() { perf stat -x, -e instructions:u -o "$out/count" "$@" >/dev/null 2>&1 && awk -F, '/instructions/ {print $1}' "$out/count"; }
  else
    count() { valgrind --tool=callgrind --callgrind-out-file="$out/count" "$@" >/dev/null 2>&1 && awk '/^totals:/ {print $2}' "$out/count"; }
  fi
  echo "instructions at -t 1 over chr1:1-100000 (this build, base build, ratio):"
  for c in DEzarizuzazo Kelvano RAvozazoziri2; do
    run=(-t 1 "${pair[@]}" --interval chr1:1-100000 --algo "$c" "${samples[@]}")
    a=$(count "$driver" "${run[@]}" "$out/i$c.vcf.gz") && b=$(count "$base" "${run[@]}" "$out/ib$c.vcf.gz") ||
      { echo "  $c: the count failed" >&2; continue; }
    printf '  %-14s %15s %15s  %s  records %s\n' "$c" "$a" "$b" "$(echo "scale=5; $a / $b" | bc)" \
      "$(same "$out/i$c.vcf.gz" "$out/ib$c.vcf.gz")"
  done
fi

[ -z "${ROUNDS_ONLY:-}" ] || exit 0

echo "the callers' own timers (round 1, -t $threads):"
for c in dez kel; do
  grep -a '^tumor-normal\|^overall' "$out/${c}1.err" | sed "s/^/  $c: /"
done

echo "thread counts and shards:"
for c in dez kel; do
  caller "${c}t1" "$driver" 1
  echo "    records at -t 1 against -t $threads: $(same "$out/${c}t1.vcf.gz" "$out/${c}1.vcf.gz")"
  caller "${c}small" "$driver" "$threads" --traverse_param "$shard/1000"
  echo "    records with $shard-base shards: $(same "$out/${c}small.vcf.gz" "$out/${c}1.vcf.gz")"
  if [ -n "$base" ]; then
    caller "${c}baset1" "$base" 1
    echo "    base build at -t 1 against this build's: $(same "$out/${c}baset1.vcf.gz" "$out/${c}t1.vcf.gz")"
    caller "${c}basesmall" "$base" "$threads" --traverse_param "$shard/1000"
    echo "    base build with $shard-base shards against this build's: $(same "$out/${c}basesmall.vcf.gz" \
      "$out/${c}small.vcf.gz")"
  fi
done

if command -v perf >/dev/null; then
  echo "stage profile over chr1:1-200000 at -t 2 (inclusive share of the samples):"
  slice=(-t 2 -r "$data/ref.fa" -i "$data/tumor.bam")
  for c in hel dez kel; do
    case $c in
      hel) cmd=("$driver" "${slice[@]}" --interval chr1:1-200000 --algo Helicaro "$out/p$c.vcf.gz") ;;
      dez) cmd=("$driver" "${slice[@]}" -i "$data/normal.bam" --interval chr1:1-200000 --algo DEzarizuzazo
                "${samples[@]}" "$out/p$c.vcf.gz") ;;
      kel) cmd=("$driver" "${slice[@]}" -i "$data/normal.bam" --interval chr1:1-200000 --algo Kelvano
                "${samples[@]}" "$out/p$c.vcf.gz") ;;
    esac
    perf record -q -F 199 --call-graph dwarf,16384 -o "$out/$c.perf" "${cmd[@]}" >/dev/null 2>"$out/p$c.err"
    perf report -i "$out/$c.perf" --children --sort symbol --stdio -g none 2>/dev/null >"$out/$c.report"
    awk -v caller="$c" '
      BEGIN {
        n = split("activity:::activity$|TumorNormalFrame::calcLoci$;" \
                  "assembly:AssemblyTask::assemble;pair HMM:PairHMM::computeLikelihoods;realignment:realignReadChunk;" \
                  "genotyping:::genotypeSite$|Redividuza::Engine::(scoreSites|emitCalls)$;annotation:annotateSite|Annotat.*::annotate$;" \
                  "output:VariantCallAlgo::Engine::writeCall;read input:BGZFHandle::inflateBlock|Walker::loadReads;" \
                  "SV stage:TNsv|SvCaller|Kelvano.*Sv", items, ";")
        for (i = 1; i <= n; i++) { split(items[i], kv, ":"); name[i] = kv[1]; pat[i] = substr(items[i], length(kv[1]) + 2) }
      }
      /^ +[0-9.]+%/ {
        sym = $0; sub(/^ +[0-9.]+% +[0-9.]+% +\[[^]]*\] +/, "", sym); sub(/( +-)* *$/, "", sym)
        for (i = 1; i <= n; i++) if (sym ~ pat[i] && (!(i in best) || $1 + 0 > best[i])) best[i] = $1 + 0
      }
      END {
        printf "  %-4s", caller
        for (i = 1; i <= n; i++) printf "  %s %.1f%%", name[i], best[i]
        printf "\n"
      }' "$out/$c.report"
  done
else
  echo "stage profile: perf is not installed" >&2
fi

"$root/bench/dezarizuzazo/workload.sh" "$build" "$data"
