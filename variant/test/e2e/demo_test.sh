#!/usr/bin/env bash
# Runs scripts/demo as `make demo > file` does: output to a file, not a
# terminal. It must exit 0 and its summary must show that ReadWriter wrote
# exactly the reads in the targets with MAPQ >= 30, and the first records,
# that the Genotyper called the three planted SNPs, and that each haplotype
# caller found every truth SNP of the germline set with no extra one and
# missed at most one truth indel. It must also exit 0 and write
# every output wherever else its output goes: /dev/null, a full disk, a
# closed standard output, a reader that stops after one line; and when it is
# started by relative paths with CDPATH set.
# Usage: demo_test.sh <source-dir> <build-dir>
set -u
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A build directory of its own, so the test never touches build/demo.
mkdir -p "$work/build/bin"
ln -s "$build/bin/driver" "$work/build/bin/driver"
log="$work/demo.log"

fail() {
  echo "demo_test: $1" >&2
  echo "---- demo output ----" >&2
  cat "$log" >&2
  exit 1
}
# An early-closing reader inside the script fails it only on some runs (a
# race with the writer), so run it a few times.
for run in 1 2 3 4 5; do
  "$src/scripts/demo" "$work/build" >"$log" 2>&1 </dev/null
  status=$?
  [ "$status" -eq 0 ] || fail "scripts/demo exited $status on run $run"
done
for sink in null full closed head; do
  outputs=("$work/build/demo/"{demo-out.bam,demo-calls.vcf,demo-Redividuza.vcf,demo-Helicaro.vcf})
  rm -f "${outputs[@]}"
  case $sink in
    null) "$src/scripts/demo" "$work/build" >/dev/null 2>"$work/err" </dev/null; status=$? ;;
    full) "$src/scripts/demo" "$work/build" >/dev/full 2>"$work/err" </dev/null; status=$? ;;
    closed) "$src/scripts/demo" "$work/build" >&- 2>"$work/err" </dev/null; status=$? ;;
    head) "$src/scripts/demo" "$work/build" 2>"$work/err" </dev/null | head -1 >/dev/null; status=${PIPESTATUS[0]} ;;
  esac
  [ "$status" -eq 0 ] || { cat "$work/err" >&2; fail "scripts/demo exited $status with its output to $sink"; }
  for output in "${outputs[@]}"; do
    [ -s "$output" ] || fail "scripts/demo wrote no $output with its output to $sink"
  done
done
# Started by relative paths with a CDPATH in the environment, where `cd DIR`
# also prints the folder it went to.
ln -s "$src" "$work/src"
(cd "$work" && CDPATH=.:/ src/scripts/demo build >/dev/null 2>"$work/err" </dev/null) ||
  { cat "$work/err" >&2; fail "scripts/demo failed when started by relative paths with CDPATH set"; }
grep -q '^== wrote .*demo-out.bam and .*demo-out.bam.bai$' "$log" || fail "no '== wrote' line"
if ! command -v samtools >/dev/null 2>&1; then
  echo "demo_test: samtools missing, summary not checked"
  exit 0
fi
count() { sed -n "s/^$1 *\([0-9][0-9]*\)$/\1/p" "$log"; }
expected=$(count 'of these with MAPQ >= 30:')
written=$(count 'reads written by ReadWriter:')
[ -n "$expected" ] && [ "$expected" -gt 0 ] || fail "no MAPQ >= 30 count"
[ "$written" = "$expected" ] || fail "ReadWriter wrote '$written' reads, expected $expected"
records=$(sed -n '/^== first records$/,/^$/p' "$log" | grep -c '^read')
[ "$records" -eq 5 ] || fail "expected 5 records under '== first records', got $records"
grep -q '^@PG	ID:brevanto-ReadWriter' "$log" || fail "no ReadWriter @PG line in the header"
for site in 'chrA	1501	' 'chrA	2201	' 'chrB	601	'; do
  grep -q "^$site" "$log" || fail "the Genotyper did not call the planted SNP at $site"
done
command -v bcftools >/dev/null 2>&1 || {
  echo "demo_test: bcftools missing, germline comparison not checked"
  exit 0
}
truth=$(sed -n 's/^truth: \([0-9]*\) SNP and \([0-9]*\) indel alleles$/\1 \2/p' "$log")
[ -n "$truth" ] || fail "no truth summary line"
read -r truth_snps truth_indels <<<"$truth"
for caller in Redividuza Helicaro; do
  counts=$(sed -n "s/^$caller: SNPs found \([0-9]*\), missed \([0-9]*\), extra \([0-9]*\); indels found \([0-9]*\), missed \([0-9]*\), extra \([0-9]*\)$/\1 \2 \3 \4 \5 \6/p" "$log")
  [ -n "$counts" ] || fail "no summary line of $caller"
  read -r snps snp_missed snp_extra indels indel_missed _ <<<"$counts"
  [ $((snps + snp_missed)) -eq "$truth_snps" ] && [ $((indels + indel_missed)) -eq "$truth_indels" ] ||
    fail "the $caller line does not add up to the truth counts"
  [ "$snp_missed" -eq 0 ] && [ "$snp_extra" -eq 0 ] && [ "$indel_missed" -le 1 ] ||
    fail "$caller: $snp_missed SNPs missed, $snp_extra extra, $indel_missed indels missed"
done
echo "demo_test: scripts/demo exited 0; $written reads written, planted SNPs called, germline calls checked"
