# Scoring of call sets against truth.vcf.gz, sourced by the germline benches
# (the working folder holds ref.fa; $out the scratch folder, $root the tree).
# After `normalise truth.vcf.gz "$out/truth.txt"` and `as_indels
# "$out/truth.txt" > "$out/truth.snp"`, `score NAME CALLS` prints the SNP and
# indel precision, recall and F1 of a call set.
# Scores: bench/genotyper/compare.py gives the F1 of SNPs and indels and the
# indel misses (FN, FP); the SNP lines are fed to it a second time with one
# base prepended to REF and ALT, so its indel misses are the SNP misses.
normalise() {
  bcftools view -i 'FILTER="PASS" || FILTER="."' "$1" 2>/dev/null | bcftools norm -m -both -f ref.fa 2>/dev/null |
    bcftools query -i 'GT="alt"' -f '%POS %REF %ALT\n' > "$2"
}
as_indels() { awk '$3 != "*" && $3 != "." && length($2) == 1 && length($3) == 1 { print $1, "N" $2, "N" $3 }' "$1"; }
count() { awk -v snp="$2" '$3 != "*" && $3 != "." && ((length($2) == 1 && length($3) == 1) == snp)' "$1" | wc -l; }
# prf TRUTH CALLS FN FP SNP: "precision recall F1" of the SNPs (SNP 1) or
# indels (SNP 0) from the counts and the misses.
prf() {
  local t c
  t=$(count "$1" "$5"); c=$(count "$2" "$5")
  awk -v t="$t" -v c="$c" -v fn="$3" -v fp="$4" 'BEGIN {
    p = c ? (c - fp) / c : 0; r = t ? (t - fn) / t : 0
    printf "%.4f %.4f %.4f", p, r, (p + r) ? 2 * p * r / (p + r) : 0 }'
}
# score NAME CALLS: prints the SNP and indel scores of the calls; their F1
# go to snp_f1[NAME] and indel_f1[NAME].
declare -A snp_f1 indel_f1
score() {
  local snpF1 indelF1 ifn ifp sfn sfp snp indel
  normalise "$2" "$out/$1.txt"
  read -r snpF1 indelF1 ifn ifp <<<"$(python3 "$root/bench/genotyper/compare.py" "$out/truth.txt" "$out/$1.txt")"
  as_indels "$out/$1.txt" > "$out/$1.snp"
  read -r _ _ sfn sfp <<<"$(python3 "$root/bench/genotyper/compare.py" "$out/truth.snp" "$out/$1.snp")"
  snp=$(prf "$out/truth.txt" "$out/$1.txt" "$sfn" "$sfp" 1)
  indel=$(prf "$out/truth.txt" "$out/$1.txt" "$ifn" "$ifp" 0)
  snp_f1[$1]=${snp##* }; indel_f1[$1]=${indel##* }
  printf '%-10s SNP %s   indel %s\n' "$1" "$snp" "$indel"
}
