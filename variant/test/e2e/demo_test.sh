#!/usr/bin/env bash
# Runs scripts/demo as `make demo > file` does: output to a file, not a
# terminal. It must exit 0 and its summary must show that ReadWriter wrote
# exactly the reads in the targets with MAPQ >= 30, and the first records,
# and that the Genotyper called the three planted SNPs. It must also exit 0
# and write both outputs wherever else its output goes: /dev/null, a full
# disk, a closed standard output, a reader that stops after one line.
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
  rm -f "$work/build/demo/demo-out.bam" "$work/build/demo/demo-calls.vcf"
  case $sink in
    null) "$src/scripts/demo" "$work/build" >/dev/null 2>"$work/err" </dev/null; status=$? ;;
    full) "$src/scripts/demo" "$work/build" >/dev/full 2>"$work/err" </dev/null; status=$? ;;
    closed) "$src/scripts/demo" "$work/build" >&- 2>"$work/err" </dev/null; status=$? ;;
    head) "$src/scripts/demo" "$work/build" 2>"$work/err" </dev/null | head -1 >/dev/null; status=${PIPESTATUS[0]} ;;
  esac
  [ "$status" -eq 0 ] || { cat "$work/err" >&2; fail "scripts/demo exited $status with its output to $sink"; }
  [ -s "$work/build/demo/demo-out.bam" ] && [ -s "$work/build/demo/demo-calls.vcf" ] ||
    fail "scripts/demo wrote no outputs with its output to $sink"
done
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
echo "demo_test: scripts/demo exited 0; $written reads written, planted SNPs called"
