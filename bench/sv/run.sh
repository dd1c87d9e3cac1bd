#!/usr/bin/env bash
# The SV calling run on the simulation kit's large tumor-normal set, made
# with two contigs of 2.5 Mb (contigs=2, seed 93), so later stages see several 1 Mb
# chunks of a contig: the TNsv evidence run, then the combined caller's
# solver run on that evidence (--sv_solver with a header-only pre-output),
# each at 1 and at THREADS threads, with wall, CPU and peak RSS; delly call
# and delly filter -f somatic (OMP_NUM_THREADS=THREADS) timed in the same run.
# Target: the solver run at THREADS threads at most twice the time of what
# the frame must read: samtools view -c -@THREADS over both BAMs plus a
# bcftools view -H pass over the data and mate evidence files. The ratio to
# delly waits for the read-pair stage. Then the synthetic-mode solver run on
# the same evidence, scored by sv_score.py (clonal events) beside delly's
# somatic calls, and the second stage's scaling on evidence of 10^4 and 10^5
# seeded points written by seeded_points.py (random texts, so every pair is
# compared): comparisons per second at 1 and THREADS threads from the
# stage's own 100 % line. Target: THREADS (8) threads at least 6 times
# faster than one on 10^5 points. The frame itself takes a fraction
# of a second here: most of the solver run is the driver's traversal, whose
# walker loads every window's reads. The machine may be shared: the ratios
# are indicative.
# Usage: bench/sv/run.sh [build-dir] [threads] [set-dir]
#   (defaults: build, 8, <build-dir>/bench-data/sim-large-sv)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in delly samtools bcftools bgzip tabix; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
kit="$root/variant/test/support/sim/simulate.py"
data=${3:-$build/bench-data/sim-large-sv}
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large --set contigs=2 --seed 93 --threads "$threads" "$data" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"
inputs=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam")
samples=(--tumor_sample tumor --normal_sample normal)
printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n' |
  bgzip > "$out/pre.vcf.gz"
tabix -p vcf "$out/pre.vcf.gz"

row() {  # row LABEL: the last timed command's figures
  printf '  %-26s %8.2f s wall %8.2f s cpu  peak %6d MB\n' "$1" "$secs" "$cpu" "$mem"
}

printf 'set %s (%s), %s threads:\n' "$(basename "$data")" \
  "$(awk '{ printf "%s%s %.1f Mb", (NR > 1 ? ", " : ""), $1, $2 / 1e6 }' "$data/ref.fa.fai")" "$threads"
for t in 1 "$threads"; do
  timed "evidence$t" "$driver" -t "$t" "${inputs[@]}" --algo TNsv "${samples[@]}" \
    --data_tmp_output "$out/data$t.vcf.gz" --mate_tmp_output "$out/mate$t.vcf.gz" "$out/ev$t"
  row "evidence, -t $t"
done
for t in 1 "$threads"; do
  timed "solver$t" "$driver" -t "$t" "${inputs[@]}" --algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" \
    --sv_data_tmp_output "$out/data$threads.vcf.gz" --sv_mate_tmp_output "$out/mate$threads.vcf.gz" \
    "${samples[@]}" --sv_debug "$out/out$t.vcf.gz"
  row "solver, -t $t"
  [ "$t" = "$threads" ] && solver=$secs
done
printf '  %d data, %d mate evidence lines; %s\n' "$(bcftools view -H "$out/data$threads.vcf.gz" | wc -l)" \
  "$(bcftools view -H "$out/mate$threads.vcf.gz" | wc -l)" "$(grep -a '^Read ' "$out/solver$threads.err")"

start=$(date +%s.%N)
samtools view -c -@"$threads" "$data/tumor.bam" >/dev/null
samtools view -c -@"$threads" "$data/normal.bam" >/dev/null
bcftools view -H "$out/data$threads.vcf.gz" >/dev/null
bcftools view -H "$out/mate$threads.vcf.gz" >/dev/null
end=$(date +%s.%N)
read=$(echo "$end - $start" | bc -l)
printf '  %-26s %8.2f s wall\n' "samtools + bcftools read" "$read"

printf 'tumor\ttumor\nnormal\tcontrol\n' > "$out/samples.tsv"
timed delly_call env OMP_NUM_THREADS="$threads" delly call -g "$data/ref.fa" -o "$out/delly.bcf" \
  "$data/tumor.bam" "$data/normal.bam"
row "delly call"
delly=$secs
timed delly_filter env OMP_NUM_THREADS="$threads" delly filter -f somatic -s "$out/samples.tsv" \
  -o "$out/somatic.bcf" "$out/delly.bcf"
row "delly filter -f somatic"
delly=$(echo "$delly + $secs" | bc -l)
printf '  solver -t %s / read %.2f (target <= 2), solver / delly %.3f (no target yet)\n' "$threads" \
  "$(echo "$solver / $read" | bc -l)" "$(echo "$solver / $delly" | bc -l)"

# The synthetic-mode calls beside delly's.
timed solver_syn "$driver" -t "$threads" "${inputs[@]}" --algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" \
  --sv_data_tmp_output "$out/data$threads.vcf.gz" --sv_mate_tmp_output "$out/mate$threads.vcf.gz" \
  "${samples[@]}" --syn_mode "$out/syn.vcf.gz"
row "solver --syn_mode, -t $threads"
score="$root/variant/test/support/sv_score.py"
for calls in syn.vcf.gz somatic.bcf; do
  printf '  %s against %s (clonal events):\n' "$calls" "$(basename "$data")/sv.vcf.gz"
  /usr/bin/python3 "$score" "$data/sv.vcf.gz" "$out/$calls" --classes clonal | sed -n '1,6s/^/    /p'
done

# Second-stage scaling on seeded points.
for n in 10000 100000; do
  mkdir -p "$out/seeded$n"
  /usr/bin/python3 "$root/bench/sv/seeded_points.py" "$data/ref.fa.fai" "$n" 118 "$out/seeded$n"
  for f in data mate; do
    bgzip -f "$out/seeded$n/$f.vcf"
    tabix -f -p vcf "$out/seeded$n/$f.vcf.gz"
  done
  for t in 1 "$threads"; do
    timed "seeded$n-$t" "$driver" -t "$t" "${inputs[@]}" --algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" \
      --sv_data_tmp_output "$out/seeded$n/data.vcf.gz" --sv_mate_tmp_output "$out/seeded$n/mate.vcf.gz" \
      "${samples[@]}" "$out/seeded$n/out$t.vcf.gz"
    stage=$(grep -a '^TNsv 2nd stage: progress 100%' "$out/seeded$n-$t.err" | sed 's/.*, elapsed \([0-9.]*\)s,.*/\1/')
    printf '  second stage, %6d points, -t %-2s %8.1f s  %12.0f comparisons/s\n' "$n" "$t" "$stage" \
      "$(echo "$n * ($n - 1) / 2 / ($stage + 0.05)" | bc -l)"
    [ "$t" = 1 ] && one=$stage
  done
  printf '  speed-up at -t %s: %.2f (target >= 6 on 10^5 points)\n' "$threads" "$(echo "$one / ($stage + 0.05)" | bc -l)"
done
