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
      Judges the goals from the lines that `timing` and the memory
      measurements wrote.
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
    runs = len(pooled(rounds, peer))
    print("\n== %s: %d rounds, %d runs of each command" %
          (case, len(rounds), runs))
    print("  %-22s %11s %11s %11s  %-8s %-13s %-16s %s" %
          ("command", "median", "q1", "q3", "ratio", "round ratios",
           "95% interval", "user+  sys+"))
    peer_median = statistics.median(pooled(rounds, peer))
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
            print("%s  %-8.3f %.3f..%-6.3f [%.3f, %.3f]   %+.3f %+.3f" %
                  (row, ratio, min(per_round), max(per_round), low, high,
                   user, system))
            out.write("time\t%s\t%s\t%.6f\t%.4f\t%.4f\t%.4f\n" %
                      (case, name, median, ratio, low, high))


def goals(results_path):
    times = {}
    memory = {}
    with open(results_path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "time":
                times[(fields[1], fields[2])] = tuple(map(float, fields[4:7]))
            elif fields[0] == "mem":
                memory[(fields[1], fields[2])] = int(fields[3])

    print("\n== Goals")
    limits = {"large": 1.0, "small": 2.0, "fallback": None}
    verdicts = []
    for (case, name), (ratio, low, high) in sorted(times.items()):
        limit = limits.get(case.split("-")[0])
        if name == "cat" or limit is None:
            continue
        if name.startswith("also"):
            print("  %-12s %-16s plyx/cat %.3f [%.3f, %.3f] (candidate)" %
                  (case, name, ratio, low, high))
            continue
        if ratio <= limit:
            verdict = "met"
        elif low <= limit:
            verdict = "NOT met (but %.1f lies inside the interval)" % limit
        else:
            verdict = "NOT met"
        verdicts.append(ratio <= limit)
        print("  %-12s %-16s plyx/cat %.3f [%.3f, %.3f], goal <= %.1f: %s" %
              (case, name, ratio, low, high, limit, verdict))

    baseline = memory.get(("baseline", "plyx /?"))
    if baseline is not None:
        print("  peak memory: baseline (plyx /?) %d KiB" % baseline)
        for (case, name), kib in sorted(memory.items()):
            if case == "baseline":
                continue
            if name != "plyx":
                print("  %-12s %-16s %6d KiB" % (case, name, kib))
                continue
            above = kib - baseline
            ok = above <= 4096
            verdicts.append(ok)
            print("  %-12s %-16s %6d KiB, %+d KiB above baseline, "
                  "goal <= +4096: %s" %
                  (case, name, kib, above, "met" if ok else "NOT met"))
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
