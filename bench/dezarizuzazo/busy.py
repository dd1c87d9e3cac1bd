#!/usr/bin/python3
"""Runs a command and reports how busy its threads were over time.

    busy.py ERR_FILE -- COMMAND...

The command's standard output is discarded and its standard error goes to
ERR_FILE. Every 0.2 s the process's user + system ticks are read from
/proc/<pid>/stat; the report, one line on standard output, is

    wall cpu peak_mb busy last_tenth_busy lone_share

with wall and CPU seconds, the peak resident MB, the mean number of busy
threads over the whole run (CPU over wall), the same over the last tenth of
the wall time, and the share of that last tenth in which fewer than 1.5
threads were busy (a worker running alone). On a loaded machine the busy
figures are bounded by what the scheduler grants the process: read them
beside the machine load. Exit status: the command's.
"""
import os
import resource
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")
STEP = 0.2


def ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError, ValueError):
        return None


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit("usage: busy.py ERR_FILE -- COMMAND...")
    with open(sys.argv[1], "w") as err:
        start = time.monotonic()
        proc = subprocess.Popen(sys.argv[3:], stdout=subprocess.DEVNULL, stderr=err)
        samples = [(0.0, 0)]
        while proc.poll() is None:
            t = ticks(proc.pid)
            if t is not None:
                samples.append((time.monotonic() - start, t))
            time.sleep(STEP)
        wall = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = usage.ru_utime + usage.ru_stime
    samples.append((wall, max(samples[-1][1], int(cpu * TICK))))
    tail_from = 0.9 * wall
    tail_cpu = tail_wall = lone = 0.0
    for (t0, c0), (t1, c1) in zip(samples, samples[1:]):
        if t1 <= tail_from or t1 <= t0:
            continue
        span = t1 - max(t0, tail_from)
        rate = (c1 - c0) / TICK / (t1 - t0)
        tail_cpu += rate * span
        tail_wall += span
        if rate < 1.5:
            lone += span
    busy = cpu / wall if wall > 0 else 0.0
    tail = tail_cpu / tail_wall if tail_wall > 0 else 0.0
    share = lone / tail_wall if tail_wall > 0 else 0.0
    print(f"{wall:.2f} {cpu:.2f} {usage.ru_maxrss // 1024} {busy:.2f} {tail:.2f} {share:.2f}")
    sys.exit(proc.returncode)


if __name__ == "__main__":
    main()
