# The VCF check of the tests (variant/test/support/check_vcf.sh: vcf-validator
# -u and bcftools norm -m-) for the bench scripts (sourced; the caller sets
# $root, the project's top folder).

# vcf_check LABEL FILE...: one verdict line per file under LABEL, with the
# first two messages of a file that fails.
vcf_check() {
  local label=$1; shift
  bash "$root/variant/test/support/check_vcf.sh" "$@" 2>&1 |
    awk -v label="$label" '/^VCF check: / { print label ": " $0; shown = 0; next } shown < 2 { print "    " $0; shown++ }'
}
