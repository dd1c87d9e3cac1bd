#!/usr/bin/env bash
# check_vcf.sh VCF...: reads each VCF (plain or bgzipped) the way a user's
# tools will. A file passes when vcf-validator -u prints no message at all
# and bcftools norm -m- accepts every record. Prints one verdict line per
# file ("VCF check: pass FILE" or "VCF check: FAIL FILE" followed by what
# the tools said); exits 0 when every file passes, 1 when one fails, 77 when
# a tool is missing.
set -uo pipefail
for tool in vcf-validator bcftools; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "VCF check: $tool is not installed" >&2
    exit 77
  fi
done
[ $# -gt 0 ] || { echo "usage: check_vcf.sh VCF..." >&2; exit 2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vcfcheckXXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT
status=0
for vcf in "$@"; do
  # The validator reads a plain copy in a folder of our own: given a path,
  # it decompresses every file whose path holds ".gz" anywhere (a folder
  # named x.Gz1234 too), and on standard input it hangs with -u.
  plain="$scratch/check.vcf"
  gzip -dcf -- "$vcf" >"$plain" 2>/dev/null || cp -- "$vcf" "$plain" 2>/dev/null
  validator=$(vcf-validator -u "$plain" 2>&1 | sed -n '/^------------------------$/q;/./p' | head -n 20)
  norm=$(bcftools norm -m- -Ou -o /dev/null "$vcf" 2>&1)
  norm_status=$?
  norm=$(printf '%s\n' "$norm" | grep -v '^Lines   total/split' | head -n 20)
  if [ $norm_status -ne 0 ] && [ -z "$norm" ]; then norm="exit status $norm_status"; fi
  if [ -z "$validator" ] && [ -z "$norm" ]; then
    echo "VCF check: pass $vcf"
  else
    echo "VCF check: FAIL $vcf"
    [ -z "$validator" ] || printf 'vcf-validator:\n%s\n' "$validator"
    [ -z "$norm" ] || printf 'bcftools norm -m-:\n%s\n' "$norm"
    status=1
  fi
done
exit $status
