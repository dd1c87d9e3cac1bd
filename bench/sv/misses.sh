#!/usr/bin/env bash
# Deletions and duplications beside the peer on the kit's large SV set
# (14 Mb in five contigs; tumor 40x at purity 0.7 with four clones, normal
# 30x; 20 deletions of 300 bp to 36 kb, 10 tandem duplications, 10
# inversions, 10 insertions and 6 balanced translocations planted, beside
# the set's copy-number junctions and germline events): our evidence run
# (TNsv) and solver run (Kelvano --sv_solver, breakend mode) at THREADS
# threads against delly call + delly filter -f somatic (OMP_NUM_THREADS =
# THREADS), wall seconds of each and the ratio (target: ours at most 0.5 of
# delly's), then misses.py: per type the planted events each tool finds
# (PASS records, both ends within 50 bases) and the precision, and for every
# deletion or duplication we miss the stage and the rule that lose it, with
# a second solver run over the evidence whose low-count points near the
# misses have their read count raised above the run's minimum support (does
# that rule alone lose the event?). Also: the solver's records at -t 1 and
# -t THREADS, and from evidence collected in three shards (one cut inside a
# contig) joined by the merge modes, against the whole run. Prints the
# machine load first: the machine may be shared, so repeat a figure taken
# under load.
# Usage: bench/sv/misses.sh [build-dir] [threads] [set-dir]
#   (defaults: build, 8, <build-dir>/bench-data/sim-large-sv-del)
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
data=${3:-$build/bench-data/sim-large-sv-del}
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large --set length=14000000 --set tumor_depth=40 \
    --set clones=1.0,0.5,0.3,0.15 --set clone_parents=-,0,1,2 --set sv_del=20 --set sv_dup=10 --set sv_inv=10 \
    --set sv_bnd=6 --set sv_ins=10 --set sv_min=300 --set sv_max=36000 --set pon=0 --threads 6 "$data" >/dev/null
fi
data=$(cd "$data" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/sv/pair.sh"
solver() {  # solver NAME THREADS DATA MATE [OPTIONS...]: the solver run writing $out/NAME.vcf.gz
  local name=$1 t=$2 d=$3 m=$4
  shift 4
  timed "$name" "$driver" -t "$t" "${inputs[@]}" --algo Kelvano --sv_solver --pre_output "$out/pre.vcf.gz" \
    --sv_data_tmp_output "$d" --sv_mate_tmp_output "$m" "${samples[@]}" "$@" "$out/$name.vcf.gz"
}
row() { printf '  %-28s %8.2f s wall %8.2f s cpu  peak %6d MB\n' "$1" "$secs" "$cpu" "$mem"; }
body() { bcftools view -H "$1" | md5sum | cut -c1-32; }

printf 'set %s, %s threads; load: %s\n' "$data" "$threads" "$(uptime | sed 's/.*load average: //')"
timed evidence "$driver" -t "$threads" "${inputs[@]}" --algo TNsv "${samples[@]}" \
  --data_tmp_output "$out/data.vcf.gz" --mate_tmp_output "$out/mate.vcf.gz" "$out/ev"
row "TNsv evidence" && ours=$secs
solver ours "$threads" "$out/data.vcf.gz" "$out/mate.vcf.gz" --sv_debug
row "Kelvano --sv_solver" && ours=$(echo "$ours + $secs" | bc -l)
support=$(tr '\r' '\n' < "$out/ours.err" | sed -n 's/^min_read_support = \([0-9]*\).*/\1/p' | head -1)
printf 'tumor\ttumor\nnormal\tcontrol\n' > "$out/samples.tsv"
timed delly_call env OMP_NUM_THREADS="$threads" delly call -g "$data/ref.fa" -o "$out/delly.bcf" \
  "$data/tumor.bam" "$data/normal.bam"
row "delly call" && delly=$secs
timed delly_filter env OMP_NUM_THREADS="$threads" delly filter -f somatic -s "$out/samples.tsv" \
  -o "$out/somatic.bcf" "$out/delly.bcf"
row "delly filter -f somatic" && delly=$(echo "$delly + $secs" | bc -l)
printf '  ours %.2f s / delly %.2f s = %.3f (target <= 0.5); load now: %s\n' "$ours" "$delly" \
  "$(echo "$ours / $delly" | bc -l)" "$(uptime | sed 's/.*load average: //')"

# The same records at one thread and from sharded evidence joined by the merges.
solver one 1 "$out/data.vcf.gz" "$out/mate.vcf.gz"
shards=("--shard chr1:1-1400000" "--shard chr1:1400001-2800000 --shard chr2 --shard chr3" "--shard chr4 --shard chr5")
for i in 0 1 2; do
  # shellcheck disable=SC2086
  timed "shard$i" "$driver" -t "$threads" "${inputs[@]}" ${shards[$i]} --algo TNsv "${samples[@]}" \
    --data_tmp_output "$out/d$i.vcf.gz" --mate_tmp_output "$out/m$i.vcf.gz" "$out/ev$i"
done
timed merge_data "$driver" --passthru --algo Kelvano --merge_sv_data "$out/dm.vcf.gz" "$out"/d{0,1,2}.vcf.gz
timed merge_mate "$driver" --passthru --algo Kelvano --merge_sv_mate "$out/mm.vcf.gz" "$out"/m{0,1,2}.vcf.gz
solver sharded "$threads" "$out/dm.vcf.gz" "$out/mm.vcf.gz"
for run in one sharded; do
  printf '  records of the %-7s run: %s\n' "$run" \
    "$([ "$(body "$out/$run.vcf.gz")" = "$(body "$out/ours.vcf.gz")" ] && echo identical || echo DIFFER)"
done

# The table and the misses; then the run whose low-count points have their
# read count raised, and the misses again with its calls.
args=(--truth "$data/sv.vcf.gz" --ours "$out/ours.vcf.gz" --peer "$out/somatic.bcf" --data "$out/data.vcf.gz"
  --mates "$out/mate.vcf.gz" --bam "$data/tumor.bam" --ref "$data/ref.fa" --support "${support:-3}")
/usr/bin/python3 "$root/bench/sv/misses.py" "${args[@]}" --write-raised "$out/raised_data.vcf" >/dev/null
bgzip -f "$out/raised_data.vcf" && tabix -f -p vcf "$out/raised_data.vcf.gz"
solver raised "$threads" "$out/raised_data.vcf.gz" "$out/mate.vcf.gz"
/usr/bin/python3 "$root/bench/sv/misses.py" "${args[@]}" --raised "$out/raised.vcf.gz"
