#!/usr/bin/python3
"""The table of bench/build-cpu/run.sh.

Per build: the CPU seconds (user + system) of the compile and link steps of
the named folders under algo/ (their sources, tests and header checks), of
the other steps, and of the whole build (ninja and all it started), with
the wall time and the load before and after.

A loaded machine makes the same step cost 5-10 % more or less from one build
to the next. The yardstick of a round is the CPU-weighted median, over the
steps of the same output in both builds (of at least 0.3 s), of their CPU in
B over A: the speed of the machine during B against A, which the trees'
differences, held by a minority of steps, hardly move. Every ratio is also
given divided by it ("normalized"), and the parts' differences in A's speed
(B / yardstick - A) in seconds: sources, tests and header checks of the
named folders and of the rest. The builds of one tree in two rounds,
normalized the same way, show the noise the yardstick leaves (1.000 without
any). With --steps, the steps of the last round that differ in output or
digest.py digest, in A's speed, the largest difference first.

Usage: table.py OUT-DIR [--steps] FOLDER...
"""
import os
import re
import statistics
import sys


def classify(out, first, folders):
    """The part of one step: 'moved' (the named folders) or 'rest', then
    'src', 'test' or 'hdr' (header checks)."""
    path = out if out.endswith('.o') else first
    name = '|'.join(re.escape(f) for f in folders)
    if 'header_check/' in path:
        side = 'moved' if re.search(r'header_check/algo_(%s)_' % name, path) else 'rest'
        return side + ' hdr'
    side = 'moved' if re.search(r'variant/(src|test)/algo/(%s)/' % name, path) else 'rest'
    return side + (' test' if 'variant/test/' in path else ' src')


PARTS = ['moved src', 'moved test', 'moved hdr', 'rest src', 'rest test', 'rest hdr']


def load_of(path):
    return open(path).read().split('average:')[1].split(',')[0].strip()


def read_build(folder, folders):
    steps = {}
    with open(os.path.join(folder, 'steps.log')) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 5 or not re.match(r'^[0-9.]+$', parts[0]):
                continue  # a failed step's "Command exited" line
            steps[parts[3]] = (float(parts[0]) + float(parts[1]), classify(parts[3], parts[4], folders))
    digests = {}
    path = os.path.join(folder, 'digests')
    if os.path.exists(path):
        for line in open(path):
            out, digest = line.split()
            digests[out] = digest
    with open(os.path.join(folder, 'total')) as f:
        user, system, wall = (float(x) for x in f.read().split())
    what = open(os.path.join(folder, 'what')).read().split()
    return {
        'steps': steps,
        'digests': digests,
        'moved': sum(c for c, k in steps.values() if k.startswith('moved')),
        'rest': sum(c for c, k in steps.values() if k.startswith('rest')),
        'parts': {p: sum(c for c, k in steps.values() if k == p) for p in PARTS},
        'total': user + system,
        'wall': wall,
        'load': '%s/%s' % (load_of(os.path.join(folder, 'uptime.before')), load_of(os.path.join(folder, 'uptime.after'))),
        'commit': what[3][:8] if len(what) > 3 else '-',
    }


def same_steps(a, b):
    """Outputs that read the same texts in both builds."""
    return [o for o in a['steps'] if o in b['steps'] and o in a['digests'] and a['digests'][o] == b['digests'].get(o)]


def yardstick(a, b):
    """The CPU-weighted median ratio B/A of the steps of one output in both
    builds, and their count."""
    ratios = sorted((b['steps'][o][0] / a['steps'][o][0], a['steps'][o][0]) for o in a['steps']
                    if o in b['steps'] and a['steps'][o][0] >= 0.3)
    half = sum(w for _, w in ratios) / 2
    seen = 0.0
    for ratio, weight in ratios:
        seen += weight
        if seen >= half:
            return ratio, len(ratios)
    return float('nan'), 0


def main():
    args = sys.argv[1:]
    show_steps = '--steps' in args
    args = [a for a in args if a != '--steps']
    out, folders = args[0], args[1:]
    builds = {}
    for name in sorted(os.listdir(out)):
        m = re.match(r'^([ab])-(\d+)$', name)
        if m and os.path.exists(os.path.join(out, name, 'uptime.after')):
            builds[(m.group(1), int(m.group(2)))] = read_build(os.path.join(out, name), folders)
    cols = ['moved', 'rest', 'total', 'wall']
    print('moved: the steps of algo/%s (sources, tests, header checks); CPU seconds' % '|'.join(folders))
    print('%-12s %5s %6s' % ('build', 'round', 'steps') + ''.join('%10s' % c for c in cols) + '  load before/after')
    for (label, rnd), row in sorted(builds.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        print('%-12s %5d %6d' % (label + ' ' + row['commit'], rnd, len(row['steps']))
              + ''.join('%10.1f' % row[c] for c in cols) + '  ' + row['load'])
    rounds = sorted(r for r in {r for _, r in builds} if ('a', r) in builds and ('b', r) in builds)
    if not rounds:
        return
    cols = ['moved', 'rest', 'total']
    raw = {c: [] for c in cols}
    norm = {c: [] for c in cols}
    print('\nB/A per round: raw; the yardstick (weighted median over the steps of one output, their count);')
    print('the steps of the same texts (their ratio, count); normalized (raw / yardstick)')
    print('%5s' % 'round' + ''.join('%10s' % c for c in cols) + '%10s %5s %8s %5s' % ('yardstick', 'n', 'same', 'n')
          + ''.join('%10s' % ('n.' + c) for c in cols))
    for rnd in rounds:
        a, b = builds[('a', rnd)], builds[('b', rnd)]
        speed, count = yardstick(a, b)
        same = same_steps(a, b)
        same_ratio = sum(b['steps'][o][0] for o in same) / sum(a['steps'][o][0] for o in same) if same else float('nan')
        line = '%5d' % rnd
        for c in cols:
            raw[c].append(b[c] / a[c])
            norm[c].append(b[c] / a[c] / speed)
            line += '%10.3f' % raw[c][-1]
        line += '%10.3f %5d %8.3f %5d' % (speed, count, same_ratio, len(same)) + ''.join('%10.3f' % norm[c][-1] for c in cols)
        print(line)
    spread = (lambda v: statistics.stdev(v) if len(v) > 1 else float('nan'))
    print('%5s' % 'mean' + ''.join('%10.3f' % statistics.mean(raw[c]) for c in cols) + '%30s' % ''
          + ''.join('%10.3f' % statistics.mean(norm[c]) for c in cols))
    print('%5s' % 'sd' + ''.join('%10.3f' % spread(raw[c]) for c in cols) + '%30s' % ''
          + ''.join('%10.3f' % spread(norm[c]) for c in cols))
    print('\nthe parts, B / yardstick - A per round, CPU seconds (A\'s mean beside)')
    print('%-11s %8s' % ('part', 'A') + ''.join('%8d' % r for r in rounds) + '%8s' % 'mean')
    for part in PARTS + ['total']:
        diffs = []
        for rnd in rounds:
            a, b = builds[('a', rnd)], builds[('b', rnd)]
            speed = yardstick(a, b)[0]
            va = a['total'] if part == 'total' else a['parts'][part]
            vb = b['total'] if part == 'total' else b['parts'][part]
            diffs.append(vb / speed - va)
        mean_a = statistics.mean(builds[('a', r)]['total'] if part == 'total' else builds[('a', r)]['parts'][part]
                                 for r in rounds)
        print('%-11s %8.1f' % (part, mean_a) + ''.join('%8.1f' % d for d in diffs) + '%8.1f' % statistics.mean(diffs))
    # The same tree in two rounds: its normalized ratios show what the
    # yardstick leaves of the machine's noise (1.000 with none left).
    print('\nthe same tree, round against round: normalized ratios (the noise of the measure)')
    for label in 'ab':
        for i, r in enumerate(rounds):
            for s_ in rounds[i + 1:]:
                x, y = builds[(label, r)], builds[(label, s_)]
                speed = yardstick(x, y)[0]
                print('%s %d/%d' % (label, s_, r) + ''.join('%10.3f' % (y[c] / x[c] / speed) for c in cols)
                      + '   yardstick %.3f' % speed)
    if show_steps:
        rnd = rounds[-1]
        a, b = builds[('a', rnd)], builds[('b', rnd)]
        same = set(same_steps(a, b))
        speed = yardstick(a, b)[0]
        print('\nround %d, steps that differ (B in A\'s speed: B / yardstick %.3f)' % (rnd, speed))
        rows = []
        for o in set(a['steps']) | set(b['steps']):
            if o in same:
                continue
            ca = a['steps'].get(o, (0.0, ''))[0]
            cb = b['steps'].get(o, (0.0, ''))[0] / speed
            rows.append((cb - ca, ca, cb, o))
        rows.sort(key=lambda r: -abs(r[0]))
        print('%8s %8s %8s  %s' % ('B-A', 'A', 'B', 'output'))
        for d, ca, cb, o in rows:
            print('%8.2f %8.2f %8.2f  %s' % (d, ca, cb, o))
        print('%8.2f %8.2f %8.2f  (all differing steps, %d)' % (sum(r[0] for r in rows), sum(r[1] for r in rows), sum(r[2] for r in rows), len(rows)))


if __name__ == '__main__':
    main()
