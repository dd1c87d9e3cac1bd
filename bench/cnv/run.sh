#!/usr/bin/env bash
# CNV coverage mode against samtools bedcov on the kit's large profile in
# capture mode (5 contigs, 5 Mb, 4,000 named targets; the normal and six
# panel normals): one driver run, --create_coverage over all the normals at
# -t THREADS, then `samtools bedcov -c -g 0x100` over the same BAMs, one
# after another and with `xargs -P THREADS`. Checks that every sample's
# column equals bedcov's count, and prints the wall time, CPU (user +
# system) and peak memory of each and the ratio ours / bedcov -P.
# Target: ours at most 0.5 of the -P run.
# Usage: bench/cnv/run.sh [build-dir] [threads] [KEY=VALUE ...]
# The KEY=VALUE pairs go to the kit as --set overrides; a quicker run on
# fewer copy-number events: length=1500000 targets=1000 tumor_depth=10
# cn_loss=2 cn_gain=2 cn_amp=1 cn_loh=2 cn_subclonal_gain=2. The set is made
# once per plan in <build-dir>/bench-data.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
shift $(( $# > 2 ? 2 : $# ))
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
source "$root/bench/lib/timing.sh"

overrides=(--set capture=1)
for kv in "$@"; do overrides+=(--set "$kv"); done
data="$build/bench-data/cnv-large$(printf '_%s' "$@" | tr -c 'A-Za-z0-9_.\n' '-')"
/usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large "${overrides[@]}" \
  --threads "$threads" "$data" >&2

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$out"
samples=(normal $(cd "$data" && ls pon*.bam | sed 's/\.bam$//' | sort))
inputs=()
for s in "${samples[@]}"; do inputs+=(-i "$data/$s.bam"); done

timed ours "$driver" -t "$threads" -r "$data/ref.fa" "${inputs[@]}" --algo CNV --target "$data/targets.named.bed" \
  --debug 1 --create_coverage cov.tsv
ours=($secs $cpu $mem)

bedcov() { samtools bedcov -c -g 0x100 processed.bed "$data/$1.bam" > "bedcov.$1"; }
export -f bedcov
export data
timed serial bash -c 'for s in "$@"; do bedcov "$s"; done' _ "${samples[@]}"
serial=($secs $cpu $mem)
timed parallel bash -c 'printf "%s\n" "$@" | xargs -P '"$threads"' -I{} bash -c "bedcov {}"' _ "${samples[@]}"
parallel=($secs $cpu $mem)

# Columns of cov.tsv in byte order of the sample names.
sorted=($(printf '%s\n' "${samples[@]}" | LC_ALL=C sort))
bad=0
for k in "${!sorted[@]}"; do
  s=${sorted[$k]}
  if ! cmp -s <(tail -n +4 cov.tsv | cut -f 1-4,$((5 + k))) <(cut -f 1-4,6 "bedcov.$s"); then
    echo "counts differ for $s" >&2
    bad=1
  fi
done
targets=$(tail -n +4 cov.tsv | wc -l)
printf "%d targets, %d samples; counts %s\n" "$targets" "${#samples[@]}" "$([ $bad = 0 ] && echo equal || echo DIFFER)"
printf "%-22s %8s %8s %8s\n" run wall_s cpu_s rss_mb
printf "%-22s %8.2f %8.2f %8d\n" "CNV -t $threads" "${ours[@]}" "bedcov serial" "${serial[@]}" \
  "bedcov xargs -P $threads" "${parallel[@]}"
awk -v a="${ours[0]}" -v b="${parallel[0]}" -v c="${serial[0]}" 'BEGIN {
  printf "ours / bedcov -P: %.3f (target <= 0.5); ours / serial: %.3f\n", a / b, a / c }'
exit $bad
