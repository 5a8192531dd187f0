#!/usr/bin/env python3
"""Times commands against each other run by run, for differences of a per
cent or less that the rounds of run.sh cannot tell on a noisy machine.

  interleave.py [--runs N] [--remove NAME] COMMAND...

Run in a folder that holds a set (make_set.py). Each round runs every
COMMAND once, in an order shuffled afresh, with NAME (set.bin unless told)
removed before each run and standard output and error going to /dev/null;
no shell comes between, so nothing but the command is timed. Prints each
command's median wall time, its first quartile, its median over the first
command's and, as a rough spread of that ratio, the lowest and highest of
it over 50 random halves of the rounds.

  cd /dev/shm/s && python3 make_set.py . many &&
  interleave.py --runs 150 'floor set.bin.001' 'plyx set.bin.001 /o+ /nologo'
"""
import argparse
import os
import random
import shlex
import statistics
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--remove", default="set.bin")
    parser.add_argument("commands", nargs="+")
    options = parser.parse_args()
    argvs = [shlex.split(command) for command in options.commands]
    times = [[] for _ in argvs]
    devnull = os.open(os.devnull, os.O_WRONLY)
    quiet = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    for _ in range(options.runs):
        order = list(range(len(argvs)))
        random.shuffle(order)
        for i in order:
            try:
                os.unlink(options.remove)
            except FileNotFoundError:
                pass
            started = time.perf_counter_ns()
            pid = os.posix_spawnp(argvs[i][0], argvs[i], os.environ,
                                  file_actions=quiet)
            _, status = os.waitpid(pid, 0)
            times[i].append(time.perf_counter_ns() - started)
            if status != 0:
                sys.exit("%s failed (wait status %d)" %
                         (options.commands[i], status))
    base = statistics.median(times[0])
    rounds = range(options.runs)
    for command, runs in zip(options.commands, times):
        ratios = []
        for _ in range(50):
            half = random.sample(rounds, options.runs // 2)
            ratios.append(statistics.median(runs[j] for j in half) /
                          statistics.median(times[0][j] for j in half))
        ordered = sorted(runs)
        print("%10.1f us  q1 %10.1f  x%.3f [%.3f, %.3f]  %s" %
              (statistics.median(runs) / 1000,
               ordered[len(ordered) // 4] / 1000,
               statistics.median(runs) / base, min(ratios), max(ratios),
               command))


if __name__ == "__main__":
    main()
