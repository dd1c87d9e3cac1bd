#!/bin/sh
# gbdt_train on faulty input: exit status 1, the reason on standard error and
# no model file left behind.
# Usage: gbdt_train_fails.sh GBDT_TRAIN
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0,1\n1,2\n2,3\n' > "$work/rows"
printf '1\n1\n1\n' > "$work/weights"
printf '1\n1\n' > "$work/short"
status=0
check() {  # check WEIGHTS PARAMETERS MESSAGE
  "$tool" "$work/rows" "$work/$1" "$work/rows" "$work/weights" "$2" 5 "$work/model" 2> "$work/err"
  code=$?
  if [ "$code" -ne 1 ] || ! grep -qF "$3" "$work/err" || [ -e "$work/model" ] || [ -e "$work/model.part" ]; then
    echo "case \"$2\": exit $code, $(cat "$work/err")"
    status=1
  fi
}
check weights "objective=regression num_class=3" "tree trainer: objective regression is not supported"
check weights "objective=multiclass num_class=2" "tree trainer: label 2 outside 0 to 1 at line 3 of $work/rows"
check short "objective=multiclass num_class=3" "tree data: 2 weights for the 3 rows of $work/rows"
check missing "objective=multiclass num_class=3" "gbdt_train: cannot read $work/missing"
exit $status
