#!/usr/bin/env python3
"""Medians and ratios against the peer from hyperfine's JSON exports.

  summarize.py timing CASE PEER RESULTS.tsv ROUND.json...
      One JSON file per round; every round ran every command. Prints the
      median and quartiles of each command's wall-clock time, the ratio of
      its median to the peer's, the spread of the per-round ratios, a
      bootstrap interval of the ratio (rounds resampled, so each sample keeps
      its pairs), and how much more user and system CPU time than the peer
      the command took (means, the shell included), as a fraction of the
      peer's median wall-clock time. Appends one line per command to
      RESULTS.tsv.

  summarize.py goals RESULTS.tsv
      Judges the goals from the lines that `timing`, the memory and extent
      measurements and skipped cases wrote, in the order of the cases.

When a round holds a command named "floor", each command's median is also
given over the floor's.
"""
import json
import random
import statistics
import sys

BOOTSTRAP_SAMPLES = 2000


def quantile(values, q):
    ordered = sorted(values)
    if len(ordered) == 1:
        return ordered[0]
    pos = q * (len(ordered) - 1)
    low = int(pos)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (pos - low)


def load_rounds(paths):
    """[{command name: [seconds, ...]}, ...], one dict per round, and
    {command name: ([mean user seconds of each round], [mean system ...])}."""
    rounds = []
    cpu = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        rounds.append({r["command"]: r["times"] for r in data["results"]})
        for r in data["results"]:
            user, system = cpu.setdefault(r["command"], ([], []))
            user.append(r["user"])
            system.append(r["system"])
    return rounds, cpu


def pooled(rounds, name):
    return [t for r in rounds for t in r[name]]


def bootstrap_ratio(rounds, name, peer):
    rng = random.Random(1)  # the same interval for the same data
    ratios = []
    for _ in range(BOOTSTRAP_SAMPLES):
        sample = [rng.choice(rounds) for _ in rounds]
        ratios.append(statistics.median(pooled(sample, name)) /
                      statistics.median(pooled(sample, peer)))
    return quantile(ratios, 0.025), quantile(ratios, 0.975)


def fmt_time(seconds):
    if seconds >= 1.0:
        return "%8.3f s " % seconds
    return "%8.2f ms" % (seconds * 1e3)


def timing(case, peer, results_path, paths):
    rounds, cpu = load_rounds(paths)
    names = list(rounds[0].keys())
    if peer in names:  # the peer first, the rest in the order given
        names.remove(peer)
        names.insert(0, peer)
    floor = FLOOR if FLOOR in names else None
    runs = len(pooled(rounds, peer))
    print("\n== %s: %d rounds, %d runs of each command" %
          (case, len(rounds), runs))
    print("  %-22s %11s %11s %11s  %-8s %-13s %-16s %-12s %s" %
          ("command", "median", "q1", "q3", "ratio", "round ratios",
           "95% interval", "user+  sys+", "/floor" if floor else ""))
    peer_median = statistics.median(pooled(rounds, peer))
    floor_median = statistics.median(pooled(rounds, floor)) if floor else None
    peer_user = statistics.mean(cpu[peer][0])
    peer_system = statistics.mean(cpu[peer][1])
    with open(results_path, "a") as out:
        for name in names:
            times = pooled(rounds, name)
            median = statistics.median(times)
            row = "  %-22s %11s %11s %11s" % (
                name, fmt_time(median), fmt_time(quantile(times, 0.25)),
                fmt_time(quantile(times, 0.75)))
            if name == peer:
                print(row)
                out.write("time\t%s\t%s\t%.6f\t1.0\t1.0\t1.0\n" %
                          (case, name, median))
                continue
            ratio = median / peer_median
            per_round = [statistics.median(r[name]) /
                         statistics.median(r[peer]) for r in rounds]
            low, high = bootstrap_ratio(rounds, name, peer)
            user = (statistics.mean(cpu[name][0]) - peer_user) / peer_median
            system = (statistics.mean(cpu[name][1]) - peer_system) / peer_median
            over_floor = ("%.3f" % (median / floor_median)
                          if floor and name != floor else "")
            print("%s  %-8.3f %.3f..%-6.3f [%.3f, %.3f]   %+.3f %+.3f   %s" %
                  (row, ratio, min(per_round), max(per_round), low, high,
                   user, system, over_floor))
            out.write("time\t%s\t%s\t%.6f\t%.4f\t%.4f\t%.4f\n" %
                      (case, name, median, ratio, low, high))


FLOOR = "floor"
# What each floor command stands for, beside its ratio.
FLOOR_LABELS = {
    FLOOR: "the floor",
    "floor+list": "the floor with the folder's listing",
    "floor+show": "the floor with the listing and plyx's output",
    "floor-dynamic": "the floor linked dynamically",
    "floor+show-dynamic": "floor+show linked dynamically",
    "floor+calls": "floor+show with the other calls plyx makes",
    "floor+calls-dynamic": "floor+calls linked dynamically",
    "floor+records-dynamic":
        "floor+calls-dynamic keeping a record of each part",
}

# case: (kind of goal, limit) for plyx's commands, or a list of them; a
# third member names the command the ratio is taken against, else it is the
# case's first. "median": the median ratio at most the limit. "interval":
# the 95 % interval reaches down to the limit, that is the limit lies inside
# it or the interval below it.
FLOOR_SMALL = ("median", 1.08, FLOOR)
GOALS = {
    "small-shm": [("median", 0.95), FLOOR_SMALL],
    "small-disk": [("median", 0.95), FLOOR_SMALL],
    "many-shm": [("median", 0.95), FLOOR_SMALL],
    "many-disk": [("median", 0.95), FLOOR_SMALL],
    # Two parts of 64 KiB + 1 B: at most 0.90 of cat (the goal of 0.80
    # before it asked a dynamically linked program for the static floor's
    # cost) and 1.25 of the floor.
    "pair-shm": [("median", 0.90), ("median", 1.25, FLOOR)],
    "pair-disk": [("median", 0.90), ("median", 1.25, FLOOR)],
    "large-shm": ("interval", 1.0), "large-disk": ("interval", 1.0),
    "medium-shm": ("interval", 1.0), "medium-disk": ("interval", 1.0),
    "small-pty": ("median", 1.3),
    "large-btrfs": ("median", 1.2), "large-xfs": ("median", 1.2),
    "verify-sha256-shm": ("median", 1.0), "verify-sha256-disk": ("median", 1.0),
    "verify-sfv-shm": ("median", 1.0), "verify-sfv-disk": ("median", 1.0),
    "verify-both-shm": ("median", 1.0), "verify-both-disk": ("median", 1.0),
    # Against cat and the tool's check, and against the tool alone over the
    # result.
    "check-sha256-shm": [("median", 0.40), ("median", 1.15, "tool")],
    "check-sha256-disk": [("median", 0.40), ("median", 1.15, "tool")],
    "check-sfv-shm": [("median", 0.25), ("median", 1.15, "tool")],
    "check-sfv-disk": [("median", 0.25), ("median", 1.15, "tool")],
    "check-b2-shm": [("median", 0.75), ("median", 1.15, "tool")],
    "check-b2-disk": [("median", 0.75), ("median", 1.15, "tool")],
    "sparse-shm": ("median", 1.1), "sparse-sha256-shm": ("median", 1.1),
}
# A sparse result holds at most this many more blocks than its parts.
SPARSE_SLACK_KIB = 1024
MEMORY_LIMIT_KIB = 4096


def verdict_of(goal, ratio, low):
    kind, limit = goal[:2]
    if kind == "median":
        if ratio <= limit:
            return True, "met"
        if low <= limit:
            return False, "NOT met (%.2f lies inside the interval)" % limit
        return False, "NOT met"
    return (low <= limit,
            "met" if low <= limit else "NOT met (the interval lies above)")


def goal_text(goal):
    kind, limit = goal[:2]
    return ("<= %.2f" % limit if kind == "median"
            else "interval reaches %.1f" % limit)


def goals_of(case):
    goal = GOALS.get(case)
    if goal is None:
        return []
    return goal if isinstance(goal, list) else [goal]


def goals(results_path):
    times = {}
    peers = {}
    memory = {}
    extents = {}
    allocated = {}
    medians = {}
    skipped = {}
    order = []
    with open(results_path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            case = fields[1]
            if case not in order and case != "baseline":
                order.append(case)
            if fields[0] == "time":
                times.setdefault(case, []).append(
                    (fields[2], tuple(map(float, fields[4:7]))))
                medians[(case, fields[2])] = float(fields[3])
                if fields[4] == "1.0":
                    peers.setdefault(case, fields[2])
            elif fields[0] == "mem":
                memory[(case, fields[2])] = int(fields[3])
            elif fields[0] == "extents":
                extents.setdefault(case, []).append(
                    (fields[2], int(fields[3]), int(fields[4])))
            elif fields[0] == "alloc":
                allocated[case] = (fields[2], int(fields[3]), int(fields[4]))
            elif fields[0] == "skip":
                skipped[case] = fields[2]

    print("\n== Goals (ratios against the first command of each case)")
    verdicts = []
    for case in order:
        if case in skipped:
            print("  %-18s SKIPPED: %s" % (case, skipped[case]))
            continue
        goals_here = goals_of(case)
        peer = peers.get(case, "cat")
        for name, (ratio, low, high) in times.get(case, []):
            if name == peer:
                continue
            judged = name.startswith("plyx") or name.startswith("also")
            if not goals_here or not judged:
                row = "  %-18s %-16s /%s %.3f [%.3f, %.3f]" % (
                    case, name, peer, ratio, low, high)
                print("%s  (%s)" % (row, FLOOR_LABELS.get(name, "no goal")))
                continue
            for goal in goals_here:
                against = goal[2] if len(goal) > 2 else peer
                if against == peer:
                    r, lo, hi = ratio, low, high
                elif (case, against) in medians:
                    r = medians[(case, name)] / medians[(case, against)]
                    lo = hi = r
                else:
                    continue
                row = "  %-18s %-16s /%s %.3f [%.3f, %.3f]" % (
                    case, name, against, r, lo, hi)
                # The candidate is judged too, but only plyx counts below.
                ok, text = verdict_of(goal, r, lo)
                if name.startswith("plyx"):
                    verdicts.append(ok)
                else:
                    text += " (candidate)"
                print("%s  goal %s: %s" % (row, goal_text(goal), text))
        if case in allocated:
            name, result_kib, parts_kib = allocated[case]
            ok = result_kib <= parts_kib + SPARSE_SLACK_KIB
            verdicts.append(ok)
            print("  %-18s %s's result holds %d KiB of blocks, the parts %d "
                  "KiB: sparse %s" % (case, name, result_kib, parts_kib,
                                      "met" if ok else "NOT met"))
        if case in extents:
            parts = ["%s %d (%d shared)" % e for e in extents[case]]
            print("  %-18s extents of the result: %s" % (case, ", ".join(parts)))
            for name, total, shared in extents[case]:
                if name in ("plyx", "also"):
                    ok = total > 0 and shared == total
                    if name == "plyx":
                        verdicts.append(ok)
                    print("  %-18s %s's result shares all its extents with "
                          "the parts: %s" % (case, name, "met" if ok else "NOT met"))

    baseline = memory.get(("baseline", "plyx /?"))
    if baseline is not None:
        print("  peak memory: baseline (plyx /?) %d KiB" % baseline)
        for case in order:
            for name in ("plyx", "also", "cat"):
                kib = memory.get((case, name))
                if kib is None:
                    continue
                if name == "cat":
                    print("  %-18s %-16s %6d KiB" % (case, name, kib))
                    continue
                above = kib - baseline
                ok = above <= MEMORY_LIMIT_KIB
                if name == "plyx":
                    verdicts.append(ok)
                print("  %-18s %-16s %6d KiB, %+d KiB above baseline, "
                      "goal <= +%d: %s" %
                      (case, name, kib, above, MEMORY_LIMIT_KIB,
                       "met" if ok else "NOT met"))
    print("  all goals met" if all(verdicts) else "  some goals NOT met")


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "timing":
        timing(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    elif len(sys.argv) == 3 and sys.argv[1] == "goals":
        goals(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
