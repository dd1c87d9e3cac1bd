"""Running the external tools inside a set's folder, and the kit's exit codes."""

import os
import resource
import shutil
import subprocess
import sys
import time

EXIT_FAILED, EXIT_BAD_PLAN, EXIT_MISSING_TOOL = 1, 2, 77


class KitError(Exception):
    """A failure with its exit code; the message names the key, tool or stage."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def require(tools):
    """Raises the missing-tool error (exit 77) for the first of `tools` not on PATH."""
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        raise KitError(EXIT_MISSING_TOOL, "skipped: missing " + " ".join(missing))


class Runner:
    """Runs tools with `cwd` as working folder (relative names keep folders out
    of the headers they write); a failure names the stage and the tool."""

    def __init__(self, cwd):
        self.cwd = cwd
        self._stage, self.started = "setup", time.monotonic()
        self.times = []  # (stage, wall seconds, peak RSS in MB of the kit and its tools so far)

    @property
    def stage(self):
        return self._stage

    @stage.setter
    def stage(self, name):
        self.lap()
        self._stage = name

    def lap(self):
        """Closes the running stage's time."""
        now = time.monotonic()
        peak = max(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                   resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss) / 1024
        if now - self.started > 0.01:
            self.times.append((self._stage, now - self.started, peak))
        self.started = now

    def report(self):
        """Wall time and peak RSS per stage, the runs of one stage summed."""
        self.lap()
        total, order = {}, []
        for stage, secs, peak in self.times:
            if stage not in total:
                order.append(stage)
                total[stage] = [0.0, 0.0]
            total[stage][0] += secs
            total[stage][1] = max(total[stage][1], peak)
        return "".join("stage %-10s %7.2f s  peak RSS %6.0f MB\n" % (s, total[s][0], total[s][1]) for s in order)

    def path(self, name):
        return os.path.join(self.cwd, name)

    def remove(self, name):
        os.remove(self.path(name))

    def fail(self, tool, detail=""):
        raise KitError(EXIT_FAILED, "stage %s failed: %s%s" % (self.stage, tool, (": " + detail) if detail else ""))

    def run(self, cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=None, input=None):
        try:
            done = subprocess.run(cmd, cwd=self.cwd, stdout=stdout, stderr=stderr, stdin=stdin, input=input)
        except OSError as e:
            self.fail(cmd[0], str(e))
        if done.returncode != 0:
            err = done.stderr.decode(errors="replace").strip().splitlines() if isinstance(done.stderr, bytes) else []
            self.fail(cmd[0], "exit status %d%s" % (done.returncode, (", " + err[-1]) if err else ""))
        return done

    def popen(self, cmd, **kw):
        try:
            return subprocess.Popen(cmd, cwd=self.cwd, **kw)
        except OSError as e:
            self.fail(cmd[0], str(e))

    def wait(self, proc, tool):
        if proc.wait() != 0:
            self.fail(tool, "exit status %d" % proc.returncode)


def exit_with(error):
    print("simulate.py: " + str(error), file=sys.stderr)
    sys.exit(error.code)
