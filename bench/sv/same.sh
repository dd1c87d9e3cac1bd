#!/usr/bin/env bash
# Two builds of the driver give the same SV outputs and the same outputs
# that are joined from per-worker text parts, on the SV bench's kit set
# (large profile, contigs=2, seed 93): TNsv's data and mate evidence, the
# combined caller's solver VCF (default and --syn_mode) at THREADS threads
# and the default one at -t 1, then the per-locus coverage table, Dedup's
# duplicate read names and the tumor-normal caller's area-info table
# (coverage on chr1:1-1000000, area info on chr1:1-600000), each at THREADS
# threads. Command-line header lines are left out of the comparison. Prints
# one line per output, "same", "DIFFERENT" or "FAILED" (a run that failed),
# with the wall of both runs and the machine load; exits 1 unless all are
# the same.
# Usage: bench/sv/same.sh BASE-BUILD NEW-BUILD [threads] [set dir] [work dir]
#   defaults: 6, <NEW-BUILD>/bench-data/sim-large-sv, a temporary work dir
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
base=$(cd "$1" && pwd)/bin/driver
new=$(cd "$2" && pwd)/bin/driver
threads=${3:-6}
data=${4:-$2/bench-data/sim-large-sv}
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large --set contigs=2 --seed 93 \
    --threads "$threads" "$data" >/dev/null
fi
data=$(cd "$data" && pwd)
work=${5:-$(mktemp -d)}
mkdir -p "$work"
out=$(cd "$work" && pwd)
. "$root/bench/sv/pair.sh"
differ=0

text() {  # the file's text without command-line lines (BGZF or plain)
  case "$1" in
    *.gz) bgzip -dc "$1" | grep -v '^##BrevantoCommandLine' ;;
    *) grep -v '^##BrevantoCommandLine' "$1" ;;
  esac
}

# run LABEL FILE ARGS...: runs both builds into base/ and new/, compares FILE.
run() {
  local label=$1 file=$2 walls=""
  shift 2
  for side in base new; do
    local driver=$base
    [ "$side" = new ] && driver=$new
    mkdir -p "$out/$side"
    local start end
    start=$(date +%s.%N)
    (cd "$out/$side" && "$driver" "$@" >"$out/$side/$label.err" 2>&1) ||
      { echo "FAILED     $label ($side): $(tail -1 "$out/$side/$label.err")"; differ=1; return; }
    end=$(date +%s.%N)
    walls="$walls $(printf '%.2f' "$(echo "$end - $start" | bc)")"
  done
  local verdict="same      "
  cmp -s <(text "$out/base/$file") <(text "$out/new/$file") || { verdict="DIFFERENT "; differ=1; }
  printf '%s %-24s wall base/new%s s, load %s\n' "$verdict" "$label" "$walls" "$(cut -d' ' -f1 /proc/loadavg)"
}

# Both builds' solver runs read the new build's evidence, so each solver
# comparison sees the same input.
run evidence_data data.vcf.gz -t "$threads" "${inputs[@]}" --algo TNsv "${samples[@]}" \
  --data_tmp_output data.vcf.gz --mate_tmp_output mate.vcf.gz ev
cmp -s <(text "$out/base/mate.vcf.gz") <(text "$out/new/mate.vcf.gz") && echo "same       evidence_mate" ||
  { echo "DIFFERENT  evidence_mate"; differ=1; }
evidence=(--sv_data_tmp_output "$out/new/data.vcf.gz" --sv_mate_tmp_output "$out/new/mate.vcf.gz")
solver=(--algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" "${evidence[@]}" "${samples[@]}")
run solver sv.vcf.gz -t "$threads" "${inputs[@]}" "${solver[@]}" sv.vcf.gz
run solver_syn syn.vcf.gz -t "$threads" "${inputs[@]}" "${solver[@]}" --syn_mode syn.vcf.gz
run solver_t1 sv_t1.vcf.gz -t 1 "${inputs[@]}" "${solver[@]}" sv_t1.vcf.gz
if [ -e "$out/new/sv_t1.vcf.gz" ]; then
  cmp -s <(text "$out/new/sv.vcf.gz") <(text "$out/new/sv_t1.vcf.gz") && echo "same       solver -t 1 and -t $threads" ||
    { echo "DIFFERENT  solver -t 1 and -t $threads"; differ=1; }
fi

run coverage_per_locus depth.txt -t "$threads" --interval chr1:1-1000000 -r "$data/ref.fa" -i "$data/tumor.bam" \
  --algo CoverageMetrics depth.txt
run dedup_score score.txt.gz -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" \
  --algo LocusCollector --fun score_info score.txt.gz
run dedup_read_names names.txt -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" \
  --algo Dedup --score_info score.txt.gz --output_dup_read_name names.txt
run tumor_normal_area_info ai.txt -t "$threads" --interval chr1:1-600000 "${inputs[@]}" --algo DEzarizuzazo \
  "${samples[@]}" --area_info ai.txt tn.vcf.gz
[ -z "${5:-}" ] && rm -rf "$out"
exit $differ
