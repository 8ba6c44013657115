#!/usr/bin/env python3
"""Checks what the scanners reported and turns the timings into the table.

  report.py check-vexlor JSON_OUTPUT EXIT_CODE FILES BYTES THREATS
      The last line of `vexlor-scan --json` must give these counts, and the
      exit code must say whether threats were found.
  report.py check-clamscan OUTPUT RULES FILES THREATS
      clamscan's summary must show every signature loaded, every file scanned
      and the planted files found.
  report.py table WORKDIR [--markdown FILE]
      Reads WORKDIR/{hash,walk,peer}.json from timing.py, prints the table and, with
      --markdown, writes it as markdown with a note of the machine.
      Exits 1 when a goal is not met.
"""

import json
import os
import platform
import re
import statistics
import subprocess
import sys


def fail(message):
    print(f"report.py: {message}", file=sys.stderr)
    sys.exit(2)


def check_vexlor(path, code, files, size, threats):
    with open(path) as f:
        lines = [line for line in f if line.strip()]
    if not lines:
        fail(f"{path}: vexlor-scan printed nothing")
    summary = json.loads(lines[-1])
    found = [json.loads(line) for line in lines[:-1]]
    want_code = 1 if int(threats) > 0 else 0
    problems = []
    if int(code) != want_code:
        problems.append(f"exit code {code}, expected {want_code}")
    for key, want in (("files", files), ("bytes", size), ("threats", threats)):
        if summary.get(key) != int(want):
            problems.append(f"{key} {summary.get(key)}, expected {want}")
    if len(found) != int(threats):
        problems.append(f"{len(found)} threat lines, expected {threats}")
    if problems:
        fail(f"{path}: " + "; ".join(problems))
    print(f"  vexlor-scan: {summary['files']} files, {summary['bytes']} bytes, {summary['threats']} threats: as expected")


def check_clamscan(path, rules, files, threats):
    with open(path) as f:
        text = f.read()

    def number(label):
        m = re.search(rf"^{label}: (\d+)", text, re.M)
        if not m:
            fail(f"{path}: no '{label}' in clamscan's summary")
        return int(m.group(1))

    got = {"Known viruses": number("Known viruses"), "Scanned files": number("Scanned files"),
           "Infected files": number("Infected files")}
    want = {"Known viruses": int(rules), "Scanned files": int(files), "Infected files": int(threats)}
    if got != want:
        fail(f"{path}: clamscan reported {got}, expected {want}")
    print(f"  clamscan: {got['Known viruses']} signatures, {got['Scanned files']} files, "
          f"{got['Infected files']} found: as expected")


# (case, what it measures, result file, vexlor command name, reference command name, goal, goal text);
# {md5} and {names} stand for the sizes of the databases.
CASES = [
    ("1 hash-bound", "{md5} md5 rules vs md5sum", "hash.json", "vexlor-md5-many", "md5sum", 1.10, "<= 1.100"),
    ("2 rule-count scaling", "{md5} md5 rules vs 1 md5 rule", "hash.json", "vexlor-md5-many", "vexlor-md5-1", 1.20,
     "<= 1.200"),
    ("3 walk-bound", "{names} name rules vs find -printf", "walk.json", "vexlor-names-1k", "find", 1.50, "<= 1.500"),
    ("3b walk-bound", "{names_more} name rules vs find -printf", "walk.json", "vexlor-names-10k", "find", 2.00,
     "<= 2.000"),
    ("4 peer", "{md5} md5 rules vs clamscan .hdb", "peer.json", "vexlor-md5-many", "clamscan", 1.00, "< 1.000"),
]
INFO = [
    ("database load", "{md5} md5 rules, empty folder", "hash.json", "vexlor-load-many"),
]


def sizes(workdir):
    result = {}
    for key, name, field in (("md5", "hash", "rules"), ("names", "walk", "rules"), ("names_more", "walk", "rules_more")):
        with open(os.path.join(workdir, name, "expected.json")) as f:
            result[key] = f"{json.load(f)[field]:,}".replace(",", " ")
    return result


def medians(workdir, detail=None):
    result = {}
    for name in ("hash.json", "walk.json", "peer.json"):
        path = os.path.join(workdir, name)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for entry in json.load(f)["results"]:
                result[(name, entry["command"])] = (statistics.median(entry["times"]), len(entry["times"]))
                if detail is not None:
                    detail.append((name.split(".")[0], entry["command"], statistics.median(entry["times"]),
                                   statistics.median(entry["user"]), statistics.median(entry["system"]),
                                   min(entry["times"]), max(entry["times"]), len(entry["times"])))
    return result


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def table(workdir, markdown):
    detail = []
    got = medians(workdir, detail)
    counts = sizes(workdir)
    rows = []
    all_met = True
    for case, what, group, vexlor, reference, goal, goal_text in CASES:
        if (group, vexlor) not in got or (group, reference) not in got:
            fail(f"no result for {case} in {workdir}")
        v, vn = got[(group, vexlor)]
        r, rn = got[(group, reference)]
        ratio = v / r
        met = ratio < goal if goal_text.startswith("<") and not goal_text.startswith("<=") else ratio <= goal
        all_met = all_met and met
        rows.append((case, what.format(**counts), f"{v:.3f} s", reference, f"{r:.3f} s", f"{ratio:.3f}x", goal_text,
                     "yes" if met else "NO", vn, rn))
    info_rows = []
    for case, what, group, command in INFO:
        if (group, command) in got:
            t, n = got[(group, command)]
            info_rows.append((case, what.format(**counts), f"{t:.3f} s", n))

    header = ("case", "measures", "vexlor median", "reference", "reference median", "ratio", "goal", "met?")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    line = lambda cells: "  ".join(str(c).ljust(w) for c, w in zip(cells, widths))
    print(line(header))
    for row in rows:
        print(line(row[:8]))
    for case, what, t, n in info_rows:
        print(f"(info) {case}: {what}: median {t}")

    if markdown:
        nproc = os.cpu_count()
        uname = platform.uname()
        try:
            cv = subprocess.run(["clamscan", "--version"], capture_output=True, text=True).stdout.strip()
        except OSError:
            cv = "unknown"
        with open(markdown, "w") as f:
            f.write(f"Machine: {nproc} logical CPUs, {cpu_model()}; {uname.system} {uname.release}; "
                    f"{cv}. Trees on tmpfs (warm: every file is in memory).\n\n")
            f.write("| case | measures | vexlor median | reference | reference median | ratio | goal | met? |\n")
            f.write("| --- | --- | ---: | --- | ---: | ---: | --- | --- |\n")
            for row in rows:
                f.write("| " + " | ".join(str(c) for c in row[:8]) + " |\n")
            f.write("\nEvery command, wall time less an empty shell's start; user and system are the"
                    " CPU times of the command and its children (medians):\n\n")
            f.write("| group | command | median | user | system | min | max | runs |\n")
            f.write("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |\n")
            for group, command, wall, user, system, low, high, n in detail:
                f.write(f"| {group} | {command} | {wall:.3f} s | {user:.3f} s | {system:.3f} s | {low:.3f} s"
                        f" | {high:.3f} s | {n} |\n")
            for case, what, t, n in info_rows:
                f.write(f"\nFor information, {case} ({what}): median {t} over {n} runs.\n")
        print(f"markdown written to {markdown}")
    return 0 if all_met else 1


def main():
    if len(sys.argv) < 2:
        fail(__doc__)
    command, args = sys.argv[1], sys.argv[2:]
    if command == "check-vexlor" and len(args) == 5:
        check_vexlor(*args)
    elif command == "check-clamscan" and len(args) == 4:
        check_clamscan(*args)
    elif command == "table" and len(args) in (1, 3):
        markdown = args[2] if len(args) == 3 and args[1] == "--markdown" else None
        if len(args) == 3 and markdown is None:
            fail(__doc__)
        sys.exit(table(args[0], markdown))
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
