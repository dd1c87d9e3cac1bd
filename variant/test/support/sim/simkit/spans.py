"""Sorted span sets for the planners' free-room tests."""

import bisect


class Spans:
    """Half-open [start, end) spans kept sorted by start, so an overlap test
    looks only at the spans that can reach the asked range."""

    def __init__(self, spans=()):
        self.starts, self.ends, self.longest = [], [], 0
        for s, e in spans:
            self.add(s, e)

    def add(self, s, e):
        i = bisect.bisect_right(self.starts, s)
        self.starts.insert(i, s)
        self.ends.insert(i, e)
        self.longest = max(self.longest, e - s)

    def clear_of(self, a, b):
        """True when no span overlaps [a, b). (A plain loop: the somatic planner
        asks this about a million times on a dense set.)"""
        ends = self.ends
        for i in range(bisect.bisect_right(self.starts, a - self.longest), bisect.bisect_left(self.starts, b)):
            if ends[i] > a:
                return False
        return True
