#!/bin/bash
# probe NAME EXPECT ARGS... : runs the driver in a fresh directory, output dir out/
# EXPECT: fail (plainly bad input), ok (valid), any.
DRIVER=${DRIVER:?}
RUNS=${RUNS:?}
LOG=${LOG:?}
probe() {
    local name=$1 expect=$2; shift 2
    local dir=$RUNS/$name
    rm -rf "$dir"; mkdir -p "$dir/out" "$dir/tmp"
    ( cd "$dir" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 TMPDIR=$dir/tmp \
        timeout 120 $TASKSET "$DRIVER" "$@" > stdout 2> stderr; echo $? > rc )
    local rc=$(cat "$dir/rc") flags=""
    [ "$rc" = 124 ] && flags+=" HANG"
    [ "$rc" -ge 128 ] 2>/dev/null && [ "$rc" != 124 ] && [ "$rc" != 255 ] && flags+=" SIGNAL"
    grep -q "AddressSanitizer\|runtime error:\|LeakSanitizer\|UndefinedBehavior" "$dir/stderr" && flags+=" SAN"
    [ "$expect" = fail ] && [ "$rc" = 0 ] && flags+=" EXIT0"
    [ "$expect" = ok ] && [ "$rc" != 0 ] && flags+=" UNEXPECTED_FAIL"
    if [ "$rc" != 0 ]; then
        [ -n "$(ls -A "$dir/out")" ] && flags+=" LEFTOVER($(ls -A "$dir/out" | tr '\n' ' '))"
        [ -n "$(ls -A "$dir/tmp")" ] && flags+=" TMPLEFT"
        grep -qi "error" "$dir/stderr" || flags+=" NOMSG"
    fi
    local last=$(grep -v "^\s*$" "$dir/stderr" | grep -iv "progress\|^[0-9:.]* *INFO" | tail -1 | cut -c1-160)
    printf '%-40s rc=%-3s %-20s | %s\n' "$name" "$rc" "${flags:-.}" "$last" | tee -a "$LOG"
}
