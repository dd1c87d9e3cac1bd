#!/usr/bin/env bash
# The somatic chain on the simulation kit's large set: RAvozazoziri2 with the
# set's population VCF and the panel of side_vcfs.py, OrientationBias and
# ContaminationModel over the tumor reads, and TNfilter on the calls with the
# three tables, each at the given thread count: wall time and peak RSS of
# each step, next to the yardsticks `samtools view -b -@T -o /dev/null` over
# the same BAMs (OrientationBias: the tumor; ContaminationModel: the tumor
# and the normal) and `bcftools view --threads T -Oz` over calls.vcf.gz
# (TNfilter, its clustering fits left out: they are sequential and reported
# apart). Then the accuracy figures of the chain test
# (variant/test/algo/onco/SomaticChainDriverTest.cpp) from
# score_somatic.py: PASS precision against the unfiltered calls, recall at
# VAF >= 0.1, the share of the orientation artefacts failing orientation,
# of the germline alleles failing germline or normal_artifact and of the
# contaminant alleles failing contamination, and the threshold of a
# one-thread TNfilter run reproduced from its debug lines.
# Targets: OrientationBias and ContaminationModel at most 1.0 x their
# samtools passes; TNfilter less its fits at most 1.0 x the bcftools pass.
# The table also gives each step's user + system seconds (cpu_s), steadier
# than the wall time on a shared machine.
# Usage: bench/somatic-chain/run.sh [build-dir] [set dir] [threads]
#   defaults: build, <build-dir>/bench-data/sim-large (made with the kit's
#   large profile when missing), 8
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=${2:-$build/bench-data/sim-large}
threads=${3:-8}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
onco="$root/variant/test/algo/onco"
. "$root/bench/lib/sets.sh"
large_set "$data" "$threads"
data=$(cd "$data" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"
cd "$out"
s="$data/"

echo "panel of normals (side_vcfs.py) ..." >&2
/usr/bin/python3 "$onco/side_vcfs.py" "$data" "$out" >/dev/null

# Seconds of the driver's timer named $1 in the standard error of step $2.
timer() {
  awk -v name="$1:" 'index($0, name) == 1 { for (i = 1; i <= NF; ++i) if ($i == "real") print $(i - 1) }' \
    "$out/$2.err" | tail -1 | sed 's/^$/0/'
}

t="-t $threads -r ${s}ref.fa"
timed ravo "$driver" $t -i "${s}tumor.bam" -i "${s}normal.bam" --algo RAvozazoziri2 --tumor_sample tumor \
  --normal_sample normal --germline_vcf "${s}population.vcf.gz" --pon pon.vcf.gz calls.vcf.gz
ravo=$secs ravoPeak=$mem ravoCpu=$cpu
timed orientation "$driver" $t -i "${s}tumor.bam" --algo OrientationBias --tumor_sample tumor priors.tsv
orientation=$secs orientationPeak=$mem orientationCpu=$cpu
timed contamination "$driver" $t -i "${s}tumor.bam" -i "${s}normal.bam" --algo ContaminationModel \
  -v "${s}population.vcf.gz" --tumor_sample tumor --normal_sample normal --tumor_segments seg.tsv cont.tsv
contamination=$secs contaminationPeak=$mem contaminationCpu=$cpu
timed tnfilter "$driver" $t --algo TNfilter -v calls.vcf.gz --tumor_sample tumor --normal_sample normal \
  --orientation_priors priors.tsv --contamination cont.tsv --tumor_segments seg.tsv out.vcf.gz
tnfilter=$secs tnfilterPeak=$mem tnfilterCpu=$cpu
fits=$(timer "TNfilter learning fit" tnfilter)

timed samtools_tumor samtools view -b -@"$threads" -o /dev/null "${s}tumor.bam"
samTumor=$secs
timed samtools_normal samtools view -b -@"$threads" -o /dev/null "${s}normal.bam"
samPair=$(echo "$samTumor + $secs" | bc -l)
timed bcftools bcftools view --threads "$threads" -Oz -o bcf.vcf.gz calls.vcf.gz
bcf=$secs

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
records=$(bcftools view -H calls.vcf.gz | wc -l)
row() { printf '%-20s %9.2f %9.2f %9d %-22s %12s %7s %s\n' "$@"; }
printf '%-20s %9s %9s %9s %-22s %12s %7s %s\n' step wall_s cpu_s peak_MB yardstick yardstick_s ratio target
row RAvozazoziri2 "$ravo" "$ravoCpu" "$ravoPeak" - - - -
row OrientationBias "$orientation" "$orientationCpu" "$orientationPeak" "samtools tumor" "$(printf %.2f "$samTumor")" \
  "$(ratio "$orientation" "$samTumor")" "<= 1.0"
row ContaminationModel "$contamination" "$contaminationCpu" "$contaminationPeak" "samtools tumor+normal" \
  "$(printf %.2f "$samPair")" "$(ratio "$contamination" "$samPair")" "<= 1.0"
less=$(echo "$tnfilter - $fits" | bc -l)
row "TNfilter less fits" "$less" "$tnfilterCpu" "$tnfilterPeak" "bcftools calls" "$(printf %.2f "$bcf")" \
  "$(ratio "$less" "$bcf")" "<= 1.0"
echo "threads $threads; $records records in calls.vcf.gz; TNfilter fits ${fits} s of its ${tnfilter} s"

# The accuracy figures.
score() { /usr/bin/python3 "$onco/score_somatic.py" "$@" "$data"; }
score calls.vcf.gz > unfiltered.txt
score --pass --list --fails germline,normal_artifact out.vcf.gz > filtered.txt
value() { awk -v head="$2" 'index($0, head " ") == 1 { print $(NF - 1), $NF }' "$1"; }
echo "figure                                    unfiltered          PASS"
for head in "precision SNV" "precision INDEL" "precision ALL" "recall SNV+INDEL >=0.1"; do
  printf '%-40s %-19s %s\n' "$head" "$(value unfiltered.txt "$head")" "$(value filtered.txt "$head")"
done
for row in "artefact orientation" "germline germline,normal_artifact" "contaminant contamination"; do
  printf '%-40s %-19s %s\n' "fails $row" "-" "$(value filtered.txt "fails $row")"
done
grep '^apart ' filtered.txt | sed 's/^/  (KIND SITES RECORDS PASS) /'
# The shares within the rules' reach: the contaminant alleles of the
# population VCF (POPAF under 6), and the artefacts under a model counted
# from base quality 20 up (OrientationBias --min_base_qual 19).
awk '$1 == "called" && $2 == "contaminant" { match($8, /POPAF=[^;]*/); if (substr($8, RSTART + 6, RLENGTH - 6) + 0 < 6) {
       n++; if ($7 ~ /contamination/) f++ } } END { printf "fails contaminant contamination, POPAF < 6: %d/%d %.3f\n",
       f, n, (n ? f / n : 0) }' filtered.txt
# The artefacts that do not fail orientation with their alt bases' median
# quality (MBQ), and the contaminant alleles that do not fail contamination
# with their POPAF: the filters' rules that cause the misses.
awk '$1 == "called" && $2 == "artefact" && $7 !~ /orientation/ { match($8, /MBQ=[^;]*/);
       m[substr($8, RSTART + 4, RLENGTH - 4)]++ } END { for (k in m) print "  artefact misses with MBQ " k ": " m[k] }' \
  filtered.txt
awk '$1 == "called" && $2 == "contaminant" && $7 !~ /contamination/ { match($8, /POPAF=[^;]*/);
       p = substr($8, RSTART + 6, RLENGTH - 6); m[(p + 0 >= 6) ? "absent (POPAF 6)" : "present"]++ }
     END { for (k in m) print "  contaminant misses " k ": " m[k] }' filtered.txt

# The false PASS SNVs whose alt reads all come from one fragment and its
# unmarked duplicates (read names ending in .d<N>): this caller writes no
# AS_UNIQ_ALT_READ_COUNT, so `duplicate` has no opinion on them.
grep '^false SNV .* PASS ' filtered.txt | awk '{ print $3, $4, $6 }' > false_pass.txt
/usr/bin/python3 - "${s}tumor.bam" false_pass.txt <<'PY'
import re
import sys

import pysam

bam = pysam.AlignmentFile(sys.argv[1])
sites = [line.split() for line in open(sys.argv[2])]
single = 0
for chrom, pos, alt in sites:
    fragments = set()
    for column in bam.pileup(chrom, int(pos) - 1, int(pos), truncate=True, min_base_quality=0, stepper="nofilter"):
        for read in column.pileups:
            if not read.is_del and not read.is_refskip and read.alignment.query_sequence[read.query_position] == alt:
                fragments.add(re.sub(r"\.d[0-9]+$", "", read.alignment.query_name))
    single += len(fragments) <= 1
print("false PASS SNVs with their alt reads from one fragment and its duplicates: %d/%d" % (single, len(sites)))
PY
mkdir q19
(cd q19 && "$driver" $t -i "${s}tumor.bam" --algo OrientationBias --tumor_sample tumor --min_base_qual 19 priors.tsv \
  2>/dev/null && "$driver" $t --algo TNfilter -v ../calls.vcf.gz --input_stats ../calls.vcf.gz.stats \
  --tumor_sample tumor --normal_sample normal --orientation_priors priors.tsv --contamination ../cont.tsv \
  --tumor_segments ../seg.tsv out.vcf.gz 2>/dev/null)
echo "with OrientationBias --min_base_qual 19: $(score --pass q19/out.vcf.gz | grep -E '^(fails artefact orientation|precision ALL) ' | tr '\n' ';')"
# The threshold from the last learning pass's debug lines at one thread.
"$driver" -t 1 -r "${s}ref.fa" --algo TNfilter -v calls.vcf.gz --tumor_sample tumor --normal_sample normal \
  --orientation_priors priors.tsv --contamination cont.tsv --tumor_segments seg.tsv --debug_prob 1 t1.vcf.gz \
  2>/dev/null > debug.txt
read -r _ alleles threshold <<< "$(/usr/bin/python3 "$onco/debug_threshold.py" debug.txt)"
echo "threshold from the debug lines of $alleles alleles $threshold, written" \
  "$(sed -n 's/^#<METADATA>threshold=//p' t1.vcf.gz.stats)"
