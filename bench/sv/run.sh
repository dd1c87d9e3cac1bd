#!/usr/bin/env bash
# The SV calling run on the simulation kit's large tumor-normal set, made
# with two contigs of 2.5 Mb (contigs=2, seed 93), so later stages see several 1 Mb
# chunks of a contig: the TNsv evidence run, then the combined caller's
# solver run on that evidence (--sv_solver with a header-only pre-output),
# each at 1 and at THREADS threads, with wall, CPU and peak RSS; delly call
# and delly filter -f somatic (OMP_NUM_THREADS=THREADS) timed in the same run.
# Target: the solver run at THREADS threads at most twice the time of what
# the frame must read: samtools view -c -@THREADS over both BAMs plus a
# bcftools view -H pass over the data and mate evidence files. The main
# comparison: our evidence plus solver run (both at THREADS threads) against
# delly call + delly filter -f somatic and lumpyexpress (somatic: no support
# in the normal), wall, CPU and peak RSS, the wall ratios, sv_score.py's
# recall and precision per type side by side (clonal events), the -t 1
# against -t THREADS identity, the third stage's reads per second per thread
# and the memory of its per-thread read sources. Targets: our wall at most
# 0.5 of delly's; recall and precision of at least 0.9 per type on the clonal
# events (else the account on the issue). Then the synthetic-mode solver run on
# the same evidence, scored by sv_score.py (clonal events) beside delly's
# somatic calls, and the second stage's scaling on evidence of 10^4 and 10^5
# seeded points written by seeded_points.py (random texts, so every pair is
# compared): comparisons per second at 1 and THREADS threads from the
# stage's own 100 % line. Target: THREADS (8) threads at least 6 times
# faster than one on 10^5 points. The frame itself takes a fraction
# of a second here: most of the solver run is the driver's traversal, whose
# walker loads every window's reads. The machine may be shared: the ratios
# are indicative. Last, the syn and default solver runs with the realignment
# mapper (bwa mem at THREADS threads through a wrapper that logs its own
# wall) beside the same runs without it: the mapper's wall apart, the
# records gained per type, then the syn run with the mapper over coverage
# files (make_bpu.py from samtools depth) and the bytes its SAM reading
# takes from them. Target: each run with the mapper at most its run without it plus
# the mapper's wall plus 10 %.
# Usage: bench/sv/run.sh [build-dir] [threads] [set-dir]
#   (defaults: build, 8, <build-dir>/bench-data/sim-large-sv)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in delly lumpyexpress samtools bcftools bgzip tabix bwa; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
kit="$root/variant/test/support/sim/simulate.py"
data=${3:-$build/bench-data/sim-large-sv}
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large --set contigs=2 --seed 93 --threads "$threads" "$data" >/dev/null
fi
data=$(cd "$data" && pwd)  # the pileup runs work in another folder
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/sv/pair.sh"

row() {  # row LABEL: the last timed command's figures
  printf '  %-26s %8.2f s wall %8.2f s cpu  peak %6d MB\n' "$1" "$secs" "$cpu" "$mem"
}

printf 'set %s (%s), %s threads:\n' "$(basename "$data")" \
  "$(awk '{ printf "%s%s %.1f Mb", (NR > 1 ? ", " : ""), $1, $2 / 1e6 }' "$data/ref.fa.fai")" "$threads"
for t in 1 "$threads"; do
  timed "evidence$t" "$driver" -t "$t" "${inputs[@]}" --algo TNsv "${samples[@]}" \
    --data_tmp_output "$out/data$t.vcf.gz" --mate_tmp_output "$out/mate$t.vcf.gz" "$out/ev$t"
  row "evidence, -t $t"
  [ "$t" = "$threads" ] && evidence=$secs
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
printf '  solver -t %s / read %.2f (target <= 2)\n' "$threads" "$(echo "$solver / $read" | bc -l)"
timed lumpy lumpyexpress -B "$data/tumor.bam,$data/normal.bam" -R "$data/ref.fa" -o "$out/lumpy.vcf"
row "lumpyexpress"
lumpy=$secs
bcftools view -i 'FORMAT/SU[1:0]=0' -Oz -o "$out/lumpy.vcf.gz" "$out/lumpy.vcf" 2>/dev/null
ours=$(echo "$evidence + $solver" | bc -l)
printf '  ours (evidence + solver, -t %s) %.2f s: / delly %.3f (target <= 0.5), / lumpy %.3f\n' "$threads" \
  "$ours" "$(echo "$ours / $delly" | bc -l)" "$(echo "$ours / $lumpy" | bc -l)"
if cmp -s <(bcftools view -H "$out/out1.vcf.gz") <(bcftools view -H "$out/out$threads.vcf.gz"); then
  printf '  solver records at -t 1 and -t %s: identical\n' "$threads"
else
  printf '  solver records at -t 1 and -t %s: DIFFER\n' "$threads"
fi
score="$root/variant/test/support/sv_score.py"
printf '  clonal events, recall / precision per type (target >= 0.9 each):\n'
for calls in "out$threads.vcf.gz ours" "somatic.bcf delly" "lumpy.vcf.gz lumpy"; do
  set -- $calls
  /usr/bin/python3 "$score" "$data/sv.vcf.gz" "$out/$1" --classes clonal --json 2>/dev/null |
    /usr/bin/python3 -c 'import json, sys
d = json.load(sys.stdin)["types"]
def f(v): return "  -  " if v is None else "%.3f" % v
print("    %-6s" % sys.argv[1] + "".join(" %s %s/%s %s" % (t, d[t]["tp"], d[t]["tp"] + d[t]["fn"], f(d[t]["precision"]))
      for t in ("DEL", "DUP", "INV", "TRA", "INS")))' "$2"
done
reads=$(samtools idxstats "$data/tumor.bam" | awk '{ n += $3 } END { print n }')
reads=$((reads + $(samtools idxstats "$data/normal.bam" | awk '{ n += $3 } END { print n }')))
third=$(tr '\r' '\n' < "$out/solver$threads.err" | grep -a '^TNsv 3rd stage: progress 100%' |
  sed 's/.*, elapsed \([0-9.]*\)s,.*/\1/')
before=$(tr '\r' '\n' < "$out/solver$threads.err" | grep -a '^Before ClusterPairs2: Current mem: ' |
  sed 's/.*Current mem: \([0-9]*\);.*/\1/')
peak=$(tr '\r' '\n' < "$out/solver$threads.err" | grep -a '^TNsv 3rd stage: progress 100%' |
  sed 's/.*cur mem \([0-9]*\)MB.*/\1/')
printf '  third stage: %s s at -t %s, %.0f reads per second per thread (%d mapped reads); read sources %d MB\n' \
  "$third" "$threads" "$(echo "$reads / ($third + 0.001) / $threads" | bc -l)" "$reads" "$((peak - before))"

# The synthetic-mode calls beside delly's.
timed solver_syn "$driver" -t "$threads" "${inputs[@]}" --algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" \
  --sv_data_tmp_output "$out/data$threads.vcf.gz" --sv_mate_tmp_output "$out/mate$threads.vcf.gz" \
  "${samples[@]}" --syn_mode "$out/syn.vcf.gz"
row "solver --syn_mode, -t $threads"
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

# The realignment through the mapper: syn and default runs with and without it.
mapper="$out/sv_map_timed.sh"
cat > "$mapper" <<EOM
#!/bin/sh
start=\$(date +%s.%N)
bwa mem -v 0 -K 10000000 -t $threads "\$1" -
status=\$?
echo "\$start \$(date +%s.%N)" >> "$out/mapper.wall"
exit \$status
EOM
chmod +x "$mapper"
[ -e "$data/ref.fa.bwt" ] || { echo "no bwa index of $data/ref.fa (the kit makes one)" >&2; exit 1; }
kinds() {  # kinds VCF: "DEL n DUP n ..." of the records
  bcftools query -f '%ALT\n' "$1" | sed 's/^<\(.*\)>$/\1/; s/.*[][].*/BND/' | sort | uniq -c |
    awk '{ printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1 }'
}
for mode in syn default; do
  flag=""
  [ "$mode" = syn ] && flag=--syn_mode
  timed "plain_$mode" "$driver" -t "$threads" "${inputs[@]}" --algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" \
    --sv_data_tmp_output "$out/data$threads.vcf.gz" --sv_mate_tmp_output "$out/mate$threads.vcf.gz" \
    "${samples[@]}" $flag "$out/plain_$mode.vcf.gz"
  base=$secs
  rm -f "$out/mapper.wall"
  timed "mapped_$mode" "$driver" -t "$threads" "${inputs[@]}" --algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" \
    --sv_data_tmp_output "$out/data$threads.vcf.gz" --sv_mate_tmp_output "$out/mate$threads.vcf.gz" \
    "${samples[@]}" $flag --sv_map_cmd "$mapper" "$out/mapped_$mode.vcf.gz"
  row "solver $mode + mapper, -t $threads"
  wall=$(awk '{ s += $2 - $1 } END { print s + 0 }' "$out/mapper.wall" 2>/dev/null || echo 0)
  printf '  %-26s %8.2f s wall; without the mapper %.2f s; target %.2f s\n' "mapper ($mode)" "$wall" "$base" \
    "$(echo "($base + $wall) * 1.1" | bc -l)"
  printf '  records without the mapper: %s\n  records with it:            %s\n' "$(kinds "$out/plain_$mode.vcf.gz")" \
    "$(kinds "$out/mapped_$mode.vcf.gz")"
  printf '  %s with the mapper against %s (clonal events):\n' "$mode" "$(basename "$data")/sv.vcf.gz"
  /usr/bin/python3 "$score" "$data/sv.vcf.gz" "$out/mapped_$mode.vcf.gz" --classes clonal | sed -n '1,6s/^/    /p'
done

# The coverage reader's share: the syn run with the mapper over coverage
# files made by the toolkit's script from samtools depth (the run finds them
# by their relative names, so it runs in the scratch folder).
for s in tumor normal; do
  /usr/bin/python3 "$root/variant/test/algo/TNsv/make_bpu.py" "$data/$s.bam" "$out/sv_${s}_pileup"
done
(
  cd "$out"
  timed mapped_pileup "$driver" -t "$threads" "${inputs[@]}" --algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" \
    --sv_data_tmp_output "$out/data$threads.vcf.gz" --sv_mate_tmp_output "$out/mate$threads.vcf.gz" \
    "${samples[@]}" --syn_mode --output_sv_pileup --sv_debug --sv_map_cmd "$mapper" "$out/mapped_pileup.vcf.gz"
  row "syn + mapper + coverage"
  printf '  %s\n  records: %s\n' "$(tr '\r' '\n' < "$out/mapped_pileup.err" | grep -a '^Realignment: ')" \
    "$(kinds "$out/mapped_pileup.vcf.gz")"
)
