# Builds a C++ bench program with the project (sourced by the run.sh scripts).

# bench_program BUILD-DIR TARGET : turns VARIANT_BENCH on in the configured
# build directory BUILD-DIR when it is off, builds TARGET (bench/CMakeLists.txt)
# and sets $program to its path.
bench_program() {
  local build=$1 target=$2
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  [ -f "$build/CMakeCache.txt" ] || { echo "configure $build first (see the README)" >&2; exit 1; }
  if ! grep -q '^VARIANT_BENCH:BOOL=ON$' "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -DVARIANT_BENCH=ON >/dev/null
  fi
  cmake --build "$build" --target "$target" >/dev/null
  program="$build/bench/$target"
}
