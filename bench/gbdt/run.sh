#!/usr/bin/env bash
# Tree models. Prediction: GbdtModel against xgboost's inplace_predict on the
# same trees (400, 4,000 and 40,000 trees of 21 leaves, 10,000 rows, 1 and 8
# threads). Training: gbdt_train against xgboost and scikit-learn on
# make_matrix.py rows (train_compare.py; TRAIN_ROWS, default 1000000,
# TRAIN_ITERATIONS, default 500, TRAIN_THREADS, default 8). The training
# sequence: vmodel_train (hyper-parameter file, both models with the built-in
# tables and early stopping, the model file) against xgboost with
# early_stopping_rounds on the same validation sets (sequence_compare.py;
# SEQUENCE_ROWS, default 1000000, SEQUENCE_TREES, default 10000,
# SEQUENCE_ROUND, default 1000, threads TRAIN_THREADS; SEQUENCE_WORK, a
# folder that keeps its matrices from run to run, default a temporary one).
# SEQUENCE_TOGETHER=1 runs ours and xgboost at the same time (see
# sequence_compare.py). GBDT_BENCH=predict, train or sequence runs that part
# only.
# Needs python3-xgboost, python3-numpy, python3-sklearn and python3-scipy
# (scripts/setup).
# Usage: bench/gbdt/run.sh [build-dir] [copies of 400 trees ...]   (defaults: build, 1 10 100)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
. "$root/bench/lib/build.sh"
part=${GBDT_BENCH:-all}
if [ "$part" = all ] || [ "$part" = predict ]; then
  bench_program "$build" gbdt_bench
fi
cmake --build "$build" --target gbdt_train vmodel_train >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$part" = all ] || [ "$part" = predict ]; then
  /usr/bin/python3 "$root/bench/gbdt/compare.py" "$program" "$work" "$@"
fi
if [ "$part" = all ] || [ "$part" = train ]; then
  /usr/bin/python3 "$root/bench/gbdt/train_compare.py" "$build/test/gbdt_train" \
    "$root/variant/test/algo/vmodel/make_matrix.py" "$work" \
    "${TRAIN_ROWS:-1000000}" "${TRAIN_ITERATIONS:-500}" "${TRAIN_THREADS:-8}"
fi
if [ "$part" = all ] || [ "$part" = sequence ]; then
  sequence_work=${SEQUENCE_WORK:-$work}
  mkdir -p "$sequence_work"
  /usr/bin/python3 "$root/bench/gbdt/sequence_compare.py" "$build/test/vmodel_train" \
    "$root/variant/test/algo/vmodel/make_matrix.py" "$sequence_work" \
    "${SEQUENCE_ROWS:-1000000}" "${TRAIN_THREADS:-8}" "${SEQUENCE_TREES:-10000}" "${SEQUENCE_ROUND:-1000}"
fi
