# make_inputs BUILD SAMPLES LENGTH (sourced): simulate.py's cohort and one
# gVCF per sample from _ScriptCaller (build/test/driver_testkit), made once
# in $BUILD/bench-data/gvcftyper-<samples>-<length>; sets $data, whose
# list.txt names the gVCFs.
make_inputs() {
  local build=$1 samples=$2 length=$3
  local testkit="$build/test/driver_testkit"
  [ -x "$testkit" ] || { echo "build the test caller first: cmake --build $build --target driver_testkit driver" >&2; exit 1; }
  for tool in bcftools tabix samtools bc /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
  done
  data="$build/bench-data/gvcftyper-$samples-$length"
  [ -s "$data/list.txt" ] && return
  echo "making $data ..." >&2
  python3 "$(dirname "${BASH_SOURCE[0]}")/simulate.py" "$data" "$samples" "$length"
  (cd "$data" && samtools faidx ref.fa &&
    seq 1 "$samples" | xargs -P 8 -I{} sh -c \
      "'$testkit' -t 1 -r ref.fa --algo _ScriptCaller --sample S{} --emit_mode gvcf S{}.txt S{}.g.vcf.gz 2>S{}.err && rm -f S{}.txt S{}.err" &&
    seq 1 "$samples" | sed 's/.*/S&.g.vcf.gz/' > list.txt) ||
    { echo "making the inputs in $data failed" >&2; exit 1; }
}
