#!/usr/bin/python3
"""Makes a seeded simulation set, simulated reads, or prints the profiles.

Exit 2 for a bad plan (unknown profile or key, bad value), 77 when a tool is
missing, 1 when a stage fails; no OUTDIR is left behind by any of them."""

import argparse
import hashlib
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simkit import dense, fixture, phasing, profiles, reads, setmaker  # noqa: E402
from simkit.samplecache import SampleCache  # noqa: E402
from simkit.tools import EXIT_BAD_PLAN, KitError, Runner, exit_with, require  # noqa: E402

USAGE = """usage: simulate.py set [--profile NAME] [--seed N] [--set KEY=VALUE]... [--threads N] [--cache DIR] OUTDIR
       simulate.py reads --ref REF.fa --seed N [--depth X] [--read-length L] [--fragment MEAN/SD]
                         [--rg TEXT] [--threads N] OUT.bam FASTA...
       simulate.py profiles [NAME]
"""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise KitError(EXIT_BAD_PLAN, message)


def kit_digest():
    """The hash of the kit's own sources: a set made by other code is made again."""
    here = os.path.dirname(os.path.abspath(__file__))
    h = hashlib.sha256()
    for d in (here, os.path.join(here, "simkit")):
        for name in sorted(os.listdir(d)):
            if name.endswith(".py") and name != "check_set.py":
                with open(os.path.join(d, name), "rb") as f:
                    h.update(name.encode() + b"\0" + f.read())
    return h.hexdigest()


def make_set(args):
    overrides = []
    for item in args.set:
        if "=" not in item:
            raise KitError(EXIT_BAD_PLAN, "bad --set %r: want KEY=VALUE" % item)
        overrides.append(tuple(item.split("=", 1)))
    plan = profiles.resolve(args.profile, overrides, args.seed)
    require(fixture.TOOLS if plan.is_fixture else dense.TOOLS if plan.is_dense else
            phasing.TOOLS if plan.is_phasing else setmaker.TOOLS)
    out = os.path.abspath(args.outdir)
    stamp_text = hashlib.sha256((kit_digest() + plan.json()).encode()).hexdigest()
    stamp = os.path.join(out, "stamp")
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == stamp_text:
                print("set %s up to date in %s" % (plan.profile, out))
                return
    part = out + ".part"
    shutil.rmtree(part, ignore_errors=True)
    os.makedirs(part)
    runner = Runner(part)
    try:
        if plan.is_fixture:
            n = fixture.make(plan, part, runner)
            summary = "%d truth records" % n
        else:
            with open(os.path.join(part, "plan.json"), "w") as f:
                f.write(plan.json())
            if plan.is_dense or plan.is_phasing:
                (dense if plan.is_dense else phasing).make(plan, runner, args.threads)
            else:
                setmaker.make(plan, runner, args.threads, SampleCache(args.cache, kit_digest()) if args.cache else None)
            summary = "profile %s" % plan.profile
        with open(os.path.join(part, "stamp"), "w") as f:
            f.write(stamp_text)
    except BaseException:
        shutil.rmtree(part, ignore_errors=True)
        raise
    shutil.rmtree(out, ignore_errors=True)
    os.rename(part, out)
    print("set %s: %s in %s" % (plan.profile, summary, out))
    sys.stdout.write(runner.report())


def make_reads(args):
    require(reads.TOOLS)
    try:
        mean, sd = (int(x) for x in args.fragment.split("/"))
    except ValueError:
        raise KitError(EXIT_BAD_PLAN, "bad --fragment %r: want MEAN/SD" % args.fragment)
    bam = os.path.abspath(args.bam)
    work = bam + ".part"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    runner = Runner(work)
    runner.stage = "reads"
    try:
        reads.reads(runner, os.path.abspath(args.ref), bam, [os.path.abspath(f) for f in args.fastas], args.seed,
                    args.depth, args.read_length, (mean, sd), args.rg, args.threads)
    except BaseException:
        for leftover in (bam, bam + ".bai"):
            if os.path.exists(leftover):
                os.remove(leftover)
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0 if argv else 2
    command, rest = argv[0], argv[1:]
    if command == "set":
        p = Parser(prog="simulate.py set", add_help=False)
        p.add_argument("--profile", default="small")
        p.add_argument("--seed", type=int)
        p.add_argument("--set", action="append", default=[])
        p.add_argument("--threads", type=int, default=2)
        p.add_argument("--cache")
        p.add_argument("outdir")
        make_set(p.parse_args(rest))
    elif command == "reads":
        p = Parser(prog="simulate.py reads", add_help=False)
        p.add_argument("--ref", required=True)
        p.add_argument("--seed", type=int, required=True)
        p.add_argument("--depth", type=float, default=30)
        p.add_argument("--read-length", type=int, default=150)
        p.add_argument("--fragment", default="400/40")
        p.add_argument("--rg", default="@RG\\tID:rg1\\tSM:sample")
        p.add_argument("--threads", type=int, default=2)
        p.add_argument("bam")
        p.add_argument("fastas", nargs="+")
        make_reads(p.parse_args(rest))
    elif command == "profiles":
        names = rest or sorted(profiles.PROFILES)
        for name in names:
            sys.stdout.write(profiles.describe(name))
    else:
        sys.stderr.write(USAGE)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KitError as e:
        exit_with(e)
