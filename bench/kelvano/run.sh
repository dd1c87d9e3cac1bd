#!/usr/bin/env bash
# Kelvano's join and its merge of partial evidence files on the simulation
# kit's large tumor-normal set, against bcftools concat -a -Oz of the same
# files: wall times, the ratios and peak RSS.
# Inputs, made from the set's population sites (small_vcf.py): a two-sample
# small-variant VCF of 1,000,000 records, an SV VCF of 10,000 <DEL> records
# (every hundredth site, END 300 bases on, the breakend template's header)
# and the small VCF cut into 8 consecutive partials. The join runs alone
# (kelvano_join_bench: what a solver run does after the SV stage), mask
# margin 1000; the merge is driver --passthru --algo Kelvano --merge_sv_data.
# Target: at most 1.0 x bcftools for each. Then the normal run (one read
# load for both callers) against the sum of a --disable_detector sv run and
# a stand-alone TNsv run on the same pair (target: at most 0.9 x that sum),
# with delly call (whole run) beside them, and the --disable_detector sv run
# against Helicaro on tumor.bam (the caller core's yardstick, at most 2 x).
# The machine may be shared: the ratios are indicative.
# Usage: bench/kelvano/run.sh [build-dir] [threads] [records] [set-dir]
#   (defaults: build, 8, 1000000, the large set in <build-dir>/bench-data/sim-large)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
records=${3:-1000000}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v bcftools >/dev/null || { echo "bcftools is missing (scripts/setup installs it)" >&2; exit 1; }
kit="$root/variant/test/support/sim/simulate.py"
data=${4:-$build/bench-data/sim-large}
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large --threads "$threads" "$data" >/dev/null
fi
. "$root/bench/lib/build.sh"
bench_program "$build" kelvano_join_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

/usr/bin/python3 "$root/variant/test/algo/onco/vovide/small_vcf.py" "$data/population.vcf.gz" "$out/small.vcf.gz" \
  "$records"
/usr/bin/python3 - "$out" <<'PY'
import gzip, subprocess, sys
out = sys.argv[1]
header, rows = [], []
with gzip.open(out + "/small.vcf.gz", "rt") as f:
    for line in f:
        if line.startswith("##contig") or line.startswith("##fileformat"):
            header.append(line)
        elif line.startswith("#CHROM"):
            header += ['##ALT=<ID=DEL,Description="Deletion">\n',
                       '##FILTER=<ID=q30,Description="Score below 30">\n',
                       '##INFO=<ID=END,Number=1,Type=Integer,Description="End position">\n',
                       '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">\n',
                       '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n', line]
        elif not line.startswith("#"):
            rows.append(line)
with open(out + "/sv.vcf", "w") as w:
    w.writelines(header)
    for k, line in enumerate(rows[::100][:10000]):
        f = line.split("\t")
        w.write("%s\t%s\tsv%d\t%s\t<DEL>\t.\t%s\tSVTYPE=DEL;END=%d\tGT\t./.\t./.\n"
                % (f[0], f[1], k, f[3][0], "PASS" if k % 4 else "q30", int(f[1]) + 300))
parts = 8
size = (len(rows) + parts - 1) // parts
small_header = [l for l in gzip.open(out + "/small.vcf.gz", "rt") if l.startswith("#")]
for p in range(parts):
    with open("%s/part%d.vcf" % (out, p), "w") as w:
        w.writelines(small_header)
        w.writelines(rows[p * size:(p + 1) * size])
for name in ["sv"] + ["part%d" % p for p in range(parts)]:
    subprocess.run(["bcftools", "view", "--no-version", "-Oz", "-o", "%s/%s.vcf.gz" % (out, name),
                    "%s/%s.vcf" % (out, name)], check=True)
    subprocess.run(["bcftools", "index", "-t", "%s/%s.vcf.gz" % (out, name)], check=True)
PY
partials=$(for p in 0 1 2 3 4 5 6 7; do printf '%s ' "$out/part$p.vcf.gz"; done)

timed join "$program" "$data/ref.fa" "$out/small.vcf.gz" "$out/sv.vcf.gz" "$out/join.vcf.gz" 1000
join=$secs join_mem=$mem
timed concat bcftools concat --no-version -a -Oz -o "$out/concat.vcf.gz" "$out/small.vcf.gz" "$out/sv.vcf.gz"
concat=$secs concat_mem=$mem
# shellcheck disable=SC2086
timed merge "$driver" -t "$threads" --passthru --algo Kelvano --merge_sv_data "$out/merged.vcf.gz" $partials
merge=$secs merge_mem=$mem
# shellcheck disable=SC2086
timed concat8 bcftools concat --no-version -a --threads "$threads" -Oz -o "$out/concat8.vcf.gz" $partials
concat8=$secs concat8_mem=$mem
same=$([ "$(bcftools view -H "$out/merged.vcf.gz" | md5sum)" = "$(bcftools view -H "$out/small.vcf.gz" | md5sum)" ] &&
  echo yes || echo NO)

printf "set %s, %s threads, %d small and %d SV records:\n" "$(basename "$data")" "$threads" \
  "$(bcftools view -H "$out/small.vcf.gz" | wc -l)" "$(bcftools view -H "$out/sv.vcf.gz" | wc -l)"
printf '  join                  %8.2f s  peak %6d MB  %d records out\n' "$join" "$join_mem" \
  "$(bcftools view -H "$out/join.vcf.gz" | wc -l)"
printf '  bcftools concat -a    %8.2f s  peak %6d MB\n' "$concat" "$concat_mem"
printf '  merge_sv_data of 8    %8.2f s  peak %6d MB  records equal the whole file: %s\n' "$merge" "$merge_mem" "$same"
printf '  bcftools concat -a 8  %8.2f s  peak %6d MB\n' "$concat8" "$concat8_mem"
printf '  join / concat %.3f, merge / concat %.3f (targets <= 1.0)\n' "$(echo "$join / $concat" | bc -l)" \
  "$(echo "$merge / $concat8" | bc -l)"

# ---- the normal run against its two halves ----
in_pair=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam")
samples=(--tumor_sample tumor --normal_sample normal)
timed normal "$driver" -t "$threads" "${in_pair[@]}" --algo Kelvano "${samples[@]}" "$out/normal.vcf.gz"
normal=$secs normal_mem=$mem
timed nosv "$driver" -t "$threads" "${in_pair[@]}" --algo Kelvano "${samples[@]}" --disable_detector sv \
  "$out/nosv.vcf.gz"
nosv=$secs nosv_mem=$mem
timed tnsv "$driver" -t "$threads" "${in_pair[@]}" --algo TNsv "${samples[@]}" \
  --data_tmp_output "$out/d.vcf.gz" --mate_tmp_output "$out/m.vcf.gz" "$out/ev"
tnsv=$secs tnsv_mem=$mem
timed helicaro "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo Helicaro "$out/h.vcf.gz"
helicaro=$secs helicaro_mem=$mem
delly_row="  delly call            (not installed)"
if command -v delly >/dev/null; then
  timed delly env OMP_NUM_THREADS="$threads" delly call -g "$data/ref.fa" -o "$out/delly.bcf" \
    "$data/tumor.bam" "$data/normal.bam"
  delly_row=$(printf '  delly call            %8.2f s  peak %6d MB' "$secs" "$mem")
fi
small_equal=$([ "$(bgzip -dc "$out/normal.vcf.gz" | grep -v '^#' | grep -v 'SVTYPE=' | md5sum)" = \
  "$(bgzip -dc "$out/nosv.vcf.gz" | grep -v '^#' | md5sum)" ] && echo yes || echo NO)
printf 'normal run on %s, %s threads:\n' "$(basename "$data")" "$threads"
printf '  Kelvano               %8.2f s  peak %6d MB  small records equal the run without SV: %s\n' "$normal" \
  "$normal_mem" "$small_equal"
printf '  --disable_detector sv %8.2f s  peak %6d MB\n' "$nosv" "$nosv_mem"
printf '  TNsv                  %8.2f s  peak %6d MB\n' "$tnsv" "$tnsv_mem"
printf '  Helicaro (tumor)      %8.2f s  peak %6d MB\n' "$helicaro" "$helicaro_mem"
echo "$delly_row"
printf '  Kelvano / (no-SV run + TNsv) %.3f (target <= 0.9), no-SV run / Helicaro %.3f (target <= 2)\n' \
  "$(echo "$normal / ($nosv + $tnsv)" | bc -l)" "$(echo "$nosv / $helicaro" | bc -l)"
