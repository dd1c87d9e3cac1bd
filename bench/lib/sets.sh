# The kit's sets the benches share (sourced by the run.sh scripts).

# large_set DIR THREADS : makes the kit's large tumor-normal set in DIR unless
# a finished one is there (the kit writes its stamp last).
large_set() {
  local data=$1 threads=$2
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  [ -e "$data/stamp" ] && return 0
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large --threads "$threads" "$data" \
    >/dev/null
}
