#!/usr/bin/env bash
# Wall time of VErad (all seven outputs) and DEzarizuzazo on a kit set for
# two builds of the driver, in alternated rounds (before, after, after,
# before, ...) so a change of the machine's load falls on both, with the
# load average before each run; then the median of each and the ratio
# after / before, and the user-space instructions of one -t 1 run of each
# over INTERVAL (perf stat -e instructions:u, or callgrind's count where the
# machine has no hardware counters). The outputs of the two builds are
# checked equal by compare.sh, not here.
# Usage: bench/pileup/speed.sh BEFORE-DRIVER AFTER-DRIVER [ROUNDS] [THREADS] [SET-DIR]
#   defaults: 3 rounds, -t 8, /work/data/pileup/small (made by compare.sh);
#   the instruction counts over VERAD_INTERVAL (default chr1:1-100000) and
#   DEZ_INTERVAL (default chr1:1-10000); CALLERS (default "VErad DEzarizuzazo")
#   picks the callers.
set -euo pipefail
before=$1 after=$2 rounds=${3:-3} threads=${4:-8} small=${5:-/work/data/pileup/small}
declare -A intervals=([VErad]=${VERAD_INTERVAL:-chr1:1-100000} [DEzarizuzazo]=${DEZ_INTERVAL:-chr1:1-10000})
[ -e "$small/stamp" ] || { echo "make $small first (simulate.py set)" >&2; exit 1; }
base=$(dirname "$small")
out=$(mktemp -d "$base/speed.XXXXXX")
trap 'rm -rf "$out"' EXIT
bcftools view "$small/germline.vcf.gz" | awk 'BEGIN{srand(60)} /^#/ || rand() < 0.6' | bgzip > "$out/dbsnp.vcf.gz"
bcftools view "$small/somatic.vcf.gz" | awk 'BEGIN{srand(30)} /^#/ || rand() < 0.3' | bgzip > "$out/cosmic.vcf.gz"
tabix -f -p vcf "$out/dbsnp.vcf.gz" && tabix -f -p vcf "$out/cosmic.vcf.gz"
pair=(-r "$small/ref.fa" -i "$small/tumor.bam" -i "$small/normal.bam")
samples=(--tumor_sample tumor --normal_sample normal)

# args CALLER: the caller's arguments after the thread count.
args() {
  case $1 in
    VErad) echo "${pair[*]} --algo VErad ${samples[*]} --dbsnp $out/dbsnp.vcf.gz --cosmic $out/cosmic.vcf.gz" \
             "--call_stats_out cs.txt --stdcov_out std.wig --q20cov_out q20.wig --power_out pow.wig" \
             "--tumor_depth_out td.wig --normal_depth_out nd.wig out.vcf.gz" ;;
    DEzarizuzazo) echo "${pair[*]} --algo DEzarizuzazo ${samples[*]} out.vcf.gz" ;;
  esac
}

# timed EXE CALLER T: wall seconds of one run.
timed() {
  local dir="$out/run"
  rm -rf "$dir" && mkdir -p "$dir"
  # shellcheck disable=SC2046
  (cd "$dir" && /usr/bin/time -f '%e' -o time.txt "$1" -t "$3" $(args "$2") > /dev/null 2>&1)
  cat "$dir/time.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for caller in ${CALLERS:-VErad DEzarizuzazo}; do
  : > "$out/before.txt"
  : > "$out/after.txt"
  for ((i = 0; i < rounds; i++)); do
    order=(before after)
    (( i % 2 )) && order=(after before)
    for which in "${order[@]}"; do
      exe=$before
      [ "$which" = after ] && exe=$after
      load=$(cut -d' ' -f1 /proc/loadavg)
      secs=$(timed "$exe" "$caller" "$threads")
      echo "$secs" >> "$out/$which.txt"
      printf '%-13s round %d %-6s -t %s %8.2f s  load %s\n' "$caller" "$i" "$which" "$threads" "$secs" "$load"
    done
  done
  b=$(median < "$out/before.txt") a=$(median < "$out/after.txt")
  printf '%-13s median before %.2f s, after %.2f s, after / before %.3f\n' "$caller" "$b" "$a" \
    "$(echo "$a / $b" | bc -l)"
  interval=${intervals[$caller]}
  for which in before after; do
    exe=$before
    [ "$which" = after ] && exe=$after
    rm -rf "$out/run" && mkdir -p "$out/run"
    # shellcheck disable=SC2046
    n=$(cd "$out/run" && perf stat -x, -e instructions:u "$exe" -t 1 --interval "$interval" $(args "$caller") 2>&1 \
      >/dev/null | awk -F, '/instructions/ { print $1 }')
    how="perf instructions:u"
    if ! [[ $n =~ ^[0-9]+$ ]]; then
      rm -rf "$out/run" && mkdir -p "$out/run"
      # shellcheck disable=SC2046
      n=$(cd "$out/run" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$exe" -t 1 \
        --interval "$interval" $(args "$caller") 2>&1 >/dev/null | awk '/Collected :/ { print $NF }')
      how="callgrind Ir"
    fi
    printf '%-13s %-6s -t 1 %s %s: %s\n' "$caller" "$which" "$interval" "$how" "$n"
  done
done
uptime
