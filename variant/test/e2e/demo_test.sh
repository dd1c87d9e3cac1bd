#!/usr/bin/env bash
# Runs scripts/demo as `make demo > file` does: output to a file, not a
# terminal. It must exit 0 and its summary must show that ReadWriter wrote
# exactly the reads in the targets with MAPQ >= 30, and the first records,
# and that the Genotyper called the three planted SNPs.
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
