#!/usr/bin/env python3
"""Times shell commands in interleaved rounds and writes every run's time.

  timing.py --out FILE [--runs N] [--warmup W] --cmd NAME EXIT COMMAND [--cmd ...]

Each COMMAND runs under /bin/sh -c and must end with exit code EXIT, or the
timing stops with exit code 2. After W warm-up runs of each command, N rounds
run every command once, the order turning by one each round, so that a load
that comes and goes on a shared machine falls on all commands alike. The time
of starting an empty shell (median of 30) is subtracted from each run.

FILE gets {"results": [{"command", "times", "user", "system"}]} in seconds.
"""

import argparse
import json
import resource
import statistics
import subprocess
import sys
import time


def run(command, expected):
    """One run: (wall, user, system) seconds; stops everything on a wrong exit code."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(["/bin/sh", "-c", command], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != expected:
        sys.stderr.write(f"timing.py: {command!r} exited {done.returncode}, expected {expected}\n"
                         f"{done.stderr.decode(errors='replace')}")
        sys.exit(2)
    return (wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--cmd", nargs=3, action="append", metavar=("NAME", "EXIT", "COMMAND"), required=True)
    a = parser.parse_args()
    if a.runs < 1 or a.warmup < 0:
        parser.error("--runs must be at least 1 and --warmup at least 0")

    shell = statistics.median(run(":", 0)[0] for _ in range(30))
    commands = [(name, int(code), command) for name, code, command in a.cmd]
    results = {name: {"command": name, "times": [], "user": [], "system": []} for name, _, _ in commands}
    for name, code, command in commands:
        for _ in range(a.warmup):
            run(command, code)
    for round_ in range(a.runs):
        turn = round_ % len(commands)
        for name, code, command in commands[turn:] + commands[:turn]:
            wall, user, system = run(command, code)
            results[name]["times"].append(max(wall - shell, 0.0))
            results[name]["user"].append(user)
            results[name]["system"].append(system)

    for name, _, _ in commands:
        r = results[name]
        print(f"  {name:<18} median {statistics.median(r['times']):8.3f} s   "
              f"min {min(r['times']):8.3f} s   max {max(r['times']):8.3f} s   "
              f"user {statistics.median(r['user']):7.3f} s   system {statistics.median(r['system']):7.3f} s   "
              f"({len(r['times'])} runs)")
    with open(a.out, "w") as f:
        json.dump({"shell_overhead": shell, "results": [results[name] for name, _, _ in commands]}, f, indent=1)


if __name__ == "__main__":
    main()
