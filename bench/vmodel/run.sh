#!/usr/bin/env bash
# The variant model's feature rows (the test tool vmodel_features: VCFCache
# windows of 1000 bases with 1000 bases of context, extraction, neighbourhood
# values, encoding, the default-list rows at full precision) against
# `bcftools query` printing the same INFO and FORMAT keys, on RECORDS
# Helicaro records: Helicaro runs once at -t 4 on the simulation kit's
# germline profile (LENGTH bases, 30x), and its records are copied onto as
# many contigs as RECORDS needs (tile_calls.py), so every record is a real
# call among its real neighbours. Prints wall seconds and peak RSS of both
# at RECORDS / 4 and RECORDS, and the wall ratio ours / bcftools (target at
# most 3; the CPU-second ratio beside it, which a loaded machine disturbs
# less) and our RSS at both sizes (target: flat). Then DNAModelApply at -t 8
# on the RECORDS-record VCF (over a reference of N bases with the tiled
# contigs) with seeded models of 400, 4,000 and 40,000 trees (make_models.py,
# packed by vmodel_pack): records per second, the featurisation share (the
# same run with one-leaf models over the 400-tree run), peak RSS at -t 16
# with 40,000 trees, and the 400-tree wall time against `bcftools view
# --threads 8 -Oz` over the same VCF (target at most 2). The machine is
# shared: the figures are indicative.
# Then DNAModelTrain on the same records (below). ONLY_TRAIN=1 skips the
# feature and DNAModelApply figures.
# Usage: bench/vmodel/run.sh [build-dir] [records] [length]
#   (defaults: build, 1000000, 4000000; the set goes to
#   <build-dir>/bench-data/germline-<length>)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
records=${2:-1000000}
length=${3:-4000000}
for tool in bcftools bgzip tabix samtools bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
cmake --build "$build" --target driver vmodel_features vmodel_pack >/dev/null
program="$build/test/vmodel_features"
data="$build/bench-data/germline-$length"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile germline --seed 54 \
    --set length="$length" --threads 2 "$data" >/dev/null || { echo "making $data failed" >&2; exit 1; }
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$root/bench/lib/timing.sh"
timed helicaro "$driver" -t 4 -r "$data/ref.fa" -i "$data/sim.bam" --algo Helicaro "$out/calls.vcf.gz"
echo "Helicaro: $(zcat "$out/calls.vcf.gz" | grep -vc '^#') records in $secs s"
query='%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%INFO/MQRankSum\t%INFO/FS\t%INFO/MQ\t%INFO/SOR\t%INFO/DP\t%INFO/QD'
query+='\t%INFO/NBQ\t%INFO/GC\t%INFO/UDP\t%INFO/ReadPosEndDist\t%INFO/Entropy\t%INFO/AC\t%INFO/MLEAF\t%INFO/RU'
query+='\t%INFO/RPA\t%INFO/DB[\t%GT\t%AD\t%DP\t%GQ\t%PL]\n'
declare -A wall rss cpus
for n in $((records / 4)) "$records"; do
  /usr/bin/python3 "$root/bench/vmodel/tile_calls.py" "$out/calls.vcf.gz" "$n" | bgzip -@ 2 > "$out/tiled$n.vcf.gz"
  tabix -p vcf "$out/tiled$n.vcf.gz"
  [ -n "${ONLY_TRAIN:-}" ] && continue
  timed "ours$n" "$program" "$out/tiled$n.vcf.gz"
  wall[ours$n]=$secs; rss[ours$n]=$mem; cpus[ours$n]=$cpu
  timed "bcftools$n" bcftools query -f "$query" "$out/tiled$n.vcf.gz"
  wall[bcftools$n]=$secs; rss[bcftools$n]=$mem; cpus[bcftools$n]=$cpu
  printf "%8d records: vmodel_features %6.2f s (cpu %6.2f) %5d MB, bcftools query %6.2f s (cpu %6.2f) %5d MB, wall ratio %.2f, cpu ratio %.2f\n" \
    "$n" "${wall[ours$n]}" "${cpus[ours$n]}" "${rss[ours$n]}" "${wall[bcftools$n]}" "${cpus[bcftools$n]}" \
    "${rss[bcftools$n]}" "$(echo "${wall[ours$n]} / ${wall[bcftools$n]}" | bc -l)" \
    "$(echo "${cpus[ours$n]} / ${cpus[bcftools$n]}" | bc -l)"
done
[ -z "${ONLY_TRAIN:-}" ] && awk -v r="$(echo "${wall[ours$records]} / ${wall[bcftools$records]}" | bc -l)" \
    -v small="${rss[ours$((records / 4))]}" -v big="${rss[ours$records]}" 'BEGIN {
  printf "wall ratio at %s records: %.2f (target <= 3): %s\n", "'"$records"'", r, r <= 3 ? "met" : "NOT MET"
  printf "our peak RSS %d MB at a quarter, %d MB at all records (target: flat): %s\n", small, big,
    big <= small * 1.25 + 5 ? "met" : "NOT MET"
}'

# ---- DNAModelApply ----------------------------------------------------------
tiled="$out/tiled$records.vcf.gz"
# A reference of the tiled contigs (DNAModelApply reads no bases).
tabix -H "$tiled" | awk -F'[=,>]' '/^##contig=/ { print $3, $5 }' > "$out/contigs.txt"
/usr/bin/python3 - "$out/contigs.txt" "$out/ref.fa" <<'PY'
import sys
line = "N" * 60 + "\n"
with open(sys.argv[1]) as names, open(sys.argv[2], "w") as out:
    for entry in names:
        name, length = entry.split()
        length = int(length)
        out.write(">%s\n" % name)
        out.write(line * (length // 60))
        if length % 60:
            out.write("N" * (length % 60) + "\n")
PY
samtools faidx "$out/ref.fa"
if [ -z "${ONLY_TRAIN:-}" ]; then
timed bcfview bcftools view --threads 8 -Oz -o "$out/bcfview.vcf.gz" "$tiled"
bcf=$secs
echo "bcftools view --threads 8 -Oz: $bcf s"
apply() {  # apply NAME MODELDIR THREADS
  "$build/test/vmodel_pack" "$2/param.json" "$2/model" >/dev/null
  timed "$1" "$driver" -t "$3" -r "$out/ref.fa" --temp_dir "$out" --algo DNAModelApply -m "$2/model" -v "$tiled" \
    "$out/$1.vcf.gz"
  rm -f "$out/$1.vcf.gz" "$out/$1.vcf.gz.tbi"
}
/usr/bin/python3 "$root/bench/vmodel/make_models.py" --leaves 1 4 "$out/m1leaf"
apply oneleaf "$out/m1leaf" 8
oneleaf=$secs
for trees in 400 4000 40000; do
  /usr/bin/python3 "$root/bench/vmodel/make_models.py" "$trees" "$out/m$trees"
  apply "apply$trees" "$out/m$trees" 8
  wall[apply$trees]=$secs
  printf "DNAModelApply -t 8, %5d trees: %7.2f s (cpu %7.2f), %8.0f records/s, %5d MB\n" "$trees" "$secs" "$cpu" \
    "$(echo "$records / $secs" | bc -l)" "$mem"
done
printf "one-leaf models: %.2f s, featurisation share of the 400-tree run %.0f %%\n" "$oneleaf" \
  "$(echo "100 * $oneleaf / ${wall[apply400]}" | bc -l)"
apply t16 "$out/m40000" 16
echo "DNAModelApply -t 16, 40000 trees: peak RSS $mem MB ($secs s)"
awk -v r="$(echo "${wall[apply400]} / $bcf" | bc -l)" 'BEGIN {
  printf "400 trees against bcftools view: %.2f (target <= 2): %s\n", r, r <= 2 ? "met" : "NOT MET" }'
fi

# ---- DNAModelTrain ----------------------------------------------------------
# The same tiled records as training data: Helicaro's calls labelled against
# the set's truth by truth_compare.py, the truth VCF tiled onto the same
# contigs. Matrix writing (--out_mat 1) at -t 8 in rows per second against
# `bcftools view --threads 8 -Oz` over the training VCF and its truth VCF
# (target at most 3); finish's training time (the whole run less the
# matrix-writing run; 500 trees, early stopping after 50) against xgboost on
# the same matrices (bench/gbdt/sequence_compare.py's peer; target at most
# xgboost's), with the iterations each model keeps: ours stops when
# multi_logloss or multi_error goes 50 iterations without a strictly better
# value, xgboost watches multi_logloss only, so the like-for-like figure is
# the run with early stopping after 500; then the F1 before and after on a second set
# (variant/test/algo/vmodel/check_train_gain.py at TRAIN_GAIN_LENGTH bases,
# default 3000000, 12x: a 1 Mb set holds a handful of wrong genotypes, too
# few for the model to learn from).
/usr/bin/python3 "$root/variant/test/support/truth_compare.py" "$out/calls.vcf.gz" "$data/truth.vcf.gz" "$data/ref.fa" \
  "$out/truth.vcf.gz"
calls_n=$(zcat "$out/calls.vcf.gz" | grep -vc '^#')
truth_n=$(zcat "$out/truth.vcf.gz" | grep -vc '^#')
copies=$(( (records + calls_n - 1) / calls_n ))
/usr/bin/python3 "$root/bench/vmodel/tile_calls.py" "$out/truth.vcf.gz" $((copies * truth_n)) |
  bgzip -@ 2 > "$out/tiled_truth.vcf.gz"
tabix -p vcf "$out/tiled_truth.vcf.gz"
printf '{"model_ID": "bench", "algo_name": "Helicaro", "algo_param": ""}\n' > "$out/stencil.json"
"$driver" --algo DNAModelTrain -p "$out/stencil.json" "$out/stencil.model" 2>/dev/null
printf '{"num_trees": 500, "early_stopping_round": 50}\n' > "$out/hp.json"
# The training VCF names the stencil's model ID, as Helicaro's would.
zcat "$tiled" | sed '1a ##BrevantoModelID=bench' | bgzip -@ 2 > "$out/train.vcf.gz"
tabix -p vcf "$out/train.vcf.gz"
train=(--algo DNAModelTrain -v "$out/train.vcf.gz" -t "$out/tiled_truth.vcf.gz" -h "$out/hp.json"
  -m "$out/stencil.model")
timed matrices "$driver" -t 8 -r "$out/ref.fa" --temp_dir "$out" "${train[@]}" --out_mat 1 "$out/mat.model"
mat=$secs; mat_mem=$mem
rows=$(cat "$out"/mat.model.SNP.{train,valid,test} "$out"/mat.model.INDEL.{train,valid,test} | wc -l)
timed bcfview2 bash -c "bcftools view --threads 8 -Oz -o '$out/v1.vcf.gz' '$out/train.vcf.gz' &&
  bcftools view --threads 8 -Oz -o '$out/v2.vcf.gz' '$out/tiled_truth.vcf.gz'"
bcf2=$secs
printf "DNAModelTrain --out_mat 1 -t 8: %d rows in %.2f s (%.0f rows/s, %d MB); bcftools view of both VCFs %.2f s\n" \
  "$rows" "$mat" "$(echo "$rows / $mat" | bc -l)" "$mat_mem" "$bcf2"
awk -v r="$(echo "$mat / $bcf2" | bc -l)" 'BEGIN {
  printf "matrix writing against bcftools view: %.2f (target <= 3): %s\n", r, r <= 3 ? "met" : "NOT MET" }'
# Iterations a model file keeps per type (four trees an iteration).
kept() {
  "$build/test/vmodel_pack" --json "$1" | /usr/bin/python3 -c 'import json, sys
d = json.load(sys.stdin)
print(", ".join("%s %d" % (k, d[k + "_model"].count("Tree=") // 4) for k in ("SNP", "INDEL")))'
}
timed training "$driver" -t 8 -r "$out/ref.fa" --temp_dir "$out" "${train[@]}" "$out/trained.model"
trained=$(echo "$secs - $mat" | bc -l)
# Like for like with xgboost, which watches multi_logloss only: a round of
# 500 never stops before the 500th iteration (only an iteration that cannot
# split ends it).
printf '{"num_trees": 500, "early_stopping_round": 500}\n' > "$out/hp500.json"
train500=(--algo DNAModelTrain -v "$out/train.vcf.gz" -t "$out/tiled_truth.vcf.gz" -h "$out/hp500.json"
  -m "$out/stencil.model")
timed training500 "$driver" -t 8 -r "$out/ref.fa" --temp_dir "$out" "${train500[@]}" "$out/trained500.model"
trained500=$(echo "$secs - $mat" | bc -l)
# xgboost on the same matrices, each type with the categorical columns of
# its default list (the names of vmodel_oracle.py).
cat > "$out/xgb.py" <<'PY'
import json, os, sys
root, out = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(root, "variant/test/algo/vmodel"))
sys.path.insert(0, os.path.join(root, "bench/gbdt"))
import sequence_compare
import vmodel_oracle as oracle
CATEGORICAL = {"AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"}
base = [n for n, _ in oracle.BASE_COLUMNS]
seconds = 0.0
for kind, extra in (("SNP", oracle.SNP_EXTRA), ("INDEL", oracle.INDEL_EXTRA)):
    names = base + [n for n, _ in extra]
    cats = ",".join(str(i) for i, n in enumerate(names) if n in CATEGORICAL)
    sequence_compare.TYPES = (kind,)
    sequence_compare.peer(os.path.join(out, "mat.model"), cats, 8, 500, 50, os.path.join(out, "xgb" + kind))
    with open(os.path.join(out, "xgb%s.json" % kind)) as f:
        r = json.load(f)[kind]
    print("xgboost %s: %d iterations to the best, %.2f s (text parsing %.2f s apart)" % (
        kind, r["iterations"], r["seconds"], r["parse"]), file=sys.stderr)
    seconds += r["seconds"]
print("%.3f" % seconds)
PY
xgb=$(/usr/bin/python3 "$out/xgb.py" "$root" "$out")
printf "DNAModelTrain finish (training both models, 500 trees, early stopping 50): %.2f s, iterations kept %s; xgboost %.2f s\n" \
  "$trained" "$(kept "$out/trained.model")" "$xgb"
printf "DNAModelTrain finish with early stopping after 500 (none before 500): %.2f s, iterations kept %s\n" \
  "$trained500" "$(kept "$out/trained500.model")"
awk -v r="$(echo "$trained / $xgb" | bc -l)" 'BEGIN {
  printf "training against xgboost: %.2f (target <= 1): %s\n", r, r <= 1 ? "met" : "NOT MET" }'
/usr/bin/python3 "$root/variant/test/algo/vmodel/check_train_gain.py" "$driver" "$build/test/vmodel_pack" \
  "$build/bench-data/vmodel-train" "${TRAIN_GAIN_LENGTH:-3000000}" 12
