#!/usr/bin/python3
"""Where a command's threads are over its run: running, or waiting and on what.

    waits.py [--stacks N] [--seed S] [--detail K] ERR_FILE -- COMMAND...

Every 50 ms each thread's state is read from /proc/<pid>/task/<tid>/stat
(R running or runnable, S/D asleep) and, for a sleeping thread, its kernel
wait channel (wchan). At N moments spread over the run (default 12, seeded
gaps of 2-8 s) gdb takes every thread's stack (the run stops meanwhile, so
its wall time is not a figure); the innermost frame that names a wait or a
stage sorts the stack into a class (a pool wait also names the wait it
serves: a chunk, the front region task, back-pressure, no shard left). The
report: the share of the thread samples in each state and wait channel, the
mean number of running threads, and the stack samples per class, split by
whether a walker (Walker::walk on the stack) or a helping pool thread holds
it; with --detail K also the K innermost frames of each sample. The
command's standard output is discarded, its standard error goes to ERR_FILE.
"""
import collections
import os
import random
import re
import subprocess
import sys
import time

STEP = 0.05

# (class, pattern over the frame names): waits, then stages.
CLASSES = [
    ("pool: watching (spin)", r"thread_coop::watch|spinUntil"),
    ("pool: asleep (no task)", r"Sleeper::wait|sem_clockwait|thread_coop::dequeue"),
    ("region tasks: future of a running task", r"RegionMachine::(completeFrontTask|processRegions)"),
    ("chunks: waiting for chunk tasks", r"runChunks"),
    ("traversal: back-pressure", r"Sharder::submit"),
    ("traversal: no shard left", r"poolThreadMain"),
    ("merge thread", r"Sharder::(takeReady|mergeLoop)|mergeThreadMain"),
    ("main thread", r"runTraversal|Run::execute"),
]
STAGES = [
    ("pair HMM", r"PairHMM|EngineHR"),
    ("realignment", r"realignReadChunk|Realign"),
    ("assembly", r"AssemblyTask::assemble|Assembler|KmerGraph|ReadThreading"),
    ("candidate loci", r"calcLoci|TumorNormalFrame::(countTumor|addTumor|addNormal|test)"),
    ("site genotyping", r"genotypeSite|annotate|Annotator|callSite"),
    ("region likelihood step", r"calcRegionLikelihoods"),
    ("read input", r"loadWindow|BGZF|inflate|ReadCache|BamReader"),
]


def thread_states(pid):
    states = []
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return states
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            wchan = ""
            if state != "R":
                with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                    wchan = f.read().strip()
            states.append((state, wchan))
        except (OSError, IndexError):
            pass
    return states


def stacks(pid):
    try:
        text = subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "thread apply all bt 40"],
                              capture_output=True, text=True, timeout=60).stdout
    except subprocess.TimeoutExpired:
        return []
    threads, current = [], None
    for line in text.splitlines():
        if line.startswith("Thread "):
            current = []
            threads.append(current)
        elif current is not None and re.match(r"#\d+ ", line):
            m = re.search(r"(?:in )?([\w:~<>,\[\] ]+?) \(", line.split(" in ", 1)[-1])
            current.append(m.group(1) if m else line)
    return threads


def classify(frames):
    """The innermost frame that names a wait or a stage decides; a pool wait
    also names the outer wait it serves (a chunk, region task, back-pressure
    or the end of the walkers)."""
    for i, frame in enumerate(frames):
        for name, pattern in CLASSES:
            if re.search(pattern, frame):
                if name.startswith("pool"):
                    for outer in frames[i + 1:]:
                        for o_name, o_pattern in CLASSES[2:]:
                            if re.search(o_pattern, outer):
                                return f"{name} in {o_name}"
                return name
        for name, pattern in STAGES:
            if re.search(pattern, frame):
                return "running: " + name
    return "other: " + (frames[0] if frames else "?")


def main():
    args = sys.argv[1:]
    count, seed, detail = 12, 1, 0
    while args and args[0].startswith("--"):
        if args[0] == "--stacks":
            count = int(args[1])
        elif args[0] == "--detail":
            detail = int(args[1])
        elif args[0] == "--seed":
            seed = int(args[1])
        else:
            break
        args = args[2:]
    if len(args) < 3 or args[1] != "--":
        sys.exit("usage: waits.py [--stacks N] [--seed S] ERR_FILE -- COMMAND...")
    rng = random.Random(seed)
    with open(args[0], "w") as err:
        start = time.monotonic()
        proc = subprocess.Popen(args[2:], stdout=subprocess.DEVNULL, stderr=err)
        states = collections.Counter()
        samples = 0
        running = 0
        classes = collections.Counter()
        owners = collections.Counter()
        paths = collections.Counter()
        # Stack moments: one in each of `count` slices of a guessed run,
        # stretched as the run goes on (a slice is 5 s until the run shows
        # its length).
        next_stack = rng.uniform(1.0, 5.0)
        taken = 0
        while proc.poll() is None:
            seen = thread_states(proc.pid)
            samples += 1
            for state, wchan in seen:
                states[(state if state == "R" else "S", wchan)] += 1
                running += state == "R"
            now = time.monotonic() - start
            if taken < count and now >= next_stack:
                for frames in stacks(proc.pid):
                    name = classify(frames)
                    classes[name] += 1
                    # Who runs it: a walker (Walker::walk on its stack) or a pool thread helping.
                    who = "walker" if any("Walker::walk" in f for f in frames) else "helper"
                    owners[(name, who)] += 1
                    if detail:
                        inner = [f for f in frames if not re.match(r"(std::|__|_M_|operator)", f)][:detail]
                        paths[(name, " < ".join(inner))] += 1
                taken += 1
                next_stack = now + rng.uniform(2.0, 8.0)
            time.sleep(STEP)
        wall = time.monotonic() - start
    total = sum(states.values()) or 1
    print(f"wall {wall:.1f} s, {samples} samples, mean running threads {running / max(samples, 1):.2f}")
    print("thread states (share of thread samples):")
    for (state, wchan), n in states.most_common(12):
        print(f"  {state} {wchan or '-':28s} {100.0 * n / total:5.1f} %")
    print(f"stacks at {taken} moments ({sum(classes.values())} thread stacks):")
    for name, n in classes.most_common():
        split = ", ".join(f"{who} {owners[(name, who)]}" for who in ("walker", "helper") if owners[(name, who)])
        print(f"  {n:4d}  {name}  ({split})")
    if detail:
        print("innermost frames of ours:")
        for (name, path), n in paths.most_common(40):
            print(f"  {n:4d}  {name}: {path}")
    sys.exit(proc.returncode)


if __name__ == "__main__":
    main()
