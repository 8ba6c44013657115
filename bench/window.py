#!/usr/bin/env python3
"""Helpers of window-scan.sh: a database that matches nothing, one driven run of
the window, and the table.

  window.py no-match PLAIN_DB OUT_DB
      Copies a plain-text database, adding to every rule a last item
      "filesize=999999999" that no file of the benchmark's trees has: every rule
      is looked up and evaluated as before, and none holds, so a scan asks no
      question.
  window.py drive --program EXE --device DIR --socket PATH --runtime DIR
                  [--scan] [--times FILE] [--watch FILE] [--display NAME]
      Starts the program with automation on PATH, waits for its window, with
      --scan presses Scan and waits until the status line says the scan
      finished, then chooses Exit and waits for the program to end (exit code 0
      required). --times appends the scan's own time (Scan pressed to the
      finished status, as the automation client sees it) to FILE; --watch polls
      the labels during the scan and writes what the files and folders labels
      showed, and the final labels, to FILE as JSON.
  window.py table WORKDIR [--markdown FILE] [--goal G]
      Reads WORKDIR/window.json (timing.py) and WORKDIR/scan-times.txt and prints
      the figures; exit code 1 when the goal is missed.
"""

import argparse
import json
import os
import platform
import socket
import statistics
import subprocess
import sys
import time

FINISHED = "Finished, see results above."


def no_match(plain, out):
    rules = 0
    with open(plain) as f, open(out, "w") as o:
        for line in f:
            text = line.rstrip("\n")
            if text.startswith("0x"):
                text += ",filesize=999999999"
                rules += 1
            o.write(text + "\n")
    print(f"  {out}: {rules} rules, each with a size no file has")


class Client:
    def __init__(self, path, process):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if process.poll() is not None:
                    sys.exit(f"window.py: the program ended with code {process.returncode} before its window opened")
                if time.monotonic() > deadline:
                    sys.exit("window.py: no automation socket after 10 seconds")
                time.sleep(0.005)
        self.file = self.sock.makefile("rw", encoding="utf-8")

    def ask(self, command, may_fail=False):
        self.file.write(command + "\n")
        self.file.flush()
        answer = self.file.readline().strip()
        if answer.startswith("error") and not may_fail:
            sys.exit(f"window.py: {command}: {answer}")
        return answer


def labels(client):
    return [w["text"] for w in json.loads(client.ask("tree"))
            if w["class"] == "STATIC" and w["visible"] and not w["text"].startswith("BM") and w["text"] != "MAINICON"]


def drive(a):
    env = dict(os.environ, VEXLOR_AUTOMATION=a.socket, VEXLOR_RUNTIME_DIR=a.runtime, VEXLOR_DEVICE_ROOT=a.device,
               VEXLOR_DISPLAY=a.display, VEXLOR_BATTERY="1,unknown")
    if a.display == "sdl":
        env.setdefault("SDL_VIDEODRIVER", "offscreen")
    process = subprocess.Popen([a.program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        ui = Client(a.socket, process)
        ui.ask("wait Version 10")
        if a.scan:
            watched = {"files": [], "folders": []}
            start = time.perf_counter()
            ui.ask("softkey left")
            if a.watch:
                # Poll the labels while the walk goes on: the files label (third
                # text) shows each file's name, the folders label each folder.
                while ui.ask(f"wait {FINISHED} 0", may_fail=True) != "ok":
                    texts = labels(ui)
                    if len(texts) > 3:
                        for key, index in (("files", 2), ("folders", 3)):
                            if not watched[key] or watched[key][-1] != texts[index]:
                                watched[key].append(texts[index])
                    time.sleep(0.002)
            else:
                ui.ask(f"wait {FINISHED} 600")
            took = time.perf_counter() - start
            if ui.ask("boxes") != "[]":
                sys.exit(f"window.py: a box is open after the scan: {ui.ask('boxes')}")
            final = labels(ui)
            if a.times:
                with open(a.times, "a") as f:
                    f.write(f"{took:.6f}\n")
            if a.watch:
                with open(a.watch, "w") as f:
                    json.dump({"final": final, "seen": watched, "seconds": took}, f, indent=1)
        ui.ask("menu Exit")
        code = process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    if code != 0:
        sys.exit(f"window.py: the program exited {code}: {process.stderr.read().decode(errors='replace')}")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def table(a):
    with open(os.path.join(a.workdir, "window.json")) as f:
        timing = {r["command"]: r for r in json.load(f)["results"]}
    with open(os.path.join(a.workdir, "scan-times.txt")) as f:
        # The first line is the warm-up run's (window-scan.sh runs one).
        own = [float(line) for line in f if line.strip()][1:]
    med = {name: statistics.median(r["times"]) for name, r in timing.items()}
    runs = {name: len(r["times"]) for name, r in timing.items()}
    batch = med["vexlor-scan"]
    subtracted = med["window-scan"] - med["window-idle"]
    own_median = statistics.median(own)
    ratio = subtracted / batch
    own_ratio = own_median / batch
    met = ratio <= a.goal
    rows = [
        ("vexlor-scan, the same start folders", f"{batch:.3f} s", "", runs["vexlor-scan"]),
        ("window: start, scan, exit", f"{med['window-scan']:.3f} s", "", runs["window-scan"]),
        ("window: start, exit (no scan)", f"{med['window-idle']:.3f} s", "", runs["window-idle"]),
        ("window's scan = the two above subtracted", f"{subtracted:.3f} s", f"{ratio:.2f}x", ""),
        ("window's scan, Scan pressed to finished status (client clock)", f"{own_median:.3f} s",
         f"{own_ratio:.2f}x", len(own)),
    ]
    if "vexlor-scan-empty" in med:
        rows.insert(1, ("vexlor-scan on an empty folder (start and database load)", f"{med['vexlor-scan-empty']:.3f} s",
                        "", runs["vexlor-scan-empty"]))
    for what, t, r, n in rows:
        print(f"  {what:<64} {t:>9} {r:>7} {('(' + str(n) + ' runs)') if n else ''}")
    verdict = "met" if met else "NOT met"
    print(f"  goal: window's scan <= {a.goal}x vexlor-scan: {ratio:.2f}x, {verdict}")
    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write(f"Machine: {os.cpu_count()} logical CPUs, {cpu_model()}; {platform.system()} {platform.release()}."
                    " Tree on tmpfs (warm).\n\n")
            f.write("| measure | median | ratio to vexlor-scan | runs |\n| --- | ---: | ---: | ---: |\n")
            for what, t, r, n in rows:
                f.write(f"| {what} | {t} | {r} | {n} |\n")
            f.write(f"\nGoal: the window's scan at most {a.goal}x vexlor-scan's time: "
                    f"{ratio:.2f}x, **{verdict}**.\n")
            f.write("\nEvery command (timing.py: wall time less an empty shell's start; user and system CPU of"
                    " the command and its children, medians):\n\n")
            f.write("| command | median | user | system | min | max | runs |\n"
                    "| --- | ---: | ---: | ---: | ---: | ---: | ---: |\n")
            for name, r in timing.items():
                f.write(f"| {name} | {statistics.median(r['times']):.3f} s | {statistics.median(r['user']):.3f} s"
                        f" | {statistics.median(r['system']):.3f} s | {min(r['times']):.3f} s"
                        f" | {max(r['times']):.3f} s | {len(r['times'])} |\n")
        print(f"  markdown written to {a.markdown}")
    return 0 if met else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    n = sub.add_parser("no-match")
    n.add_argument("plain")
    n.add_argument("out")
    d = sub.add_parser("drive")
    d.add_argument("--program", required=True)
    d.add_argument("--device", required=True)
    d.add_argument("--socket", required=True)
    d.add_argument("--runtime", required=True)
    d.add_argument("--display", default="headless")
    d.add_argument("--scan", action="store_true")
    d.add_argument("--times")
    d.add_argument("--watch")
    t = sub.add_parser("table")
    t.add_argument("workdir")
    t.add_argument("--markdown")
    t.add_argument("--goal", type=float, default=1.5)
    a = parser.parse_args()
    if a.command == "no-match":
        no_match(a.plain, a.out)
    elif a.command == "drive":
        drive(a)
    else:
        sys.exit(table(a))


if __name__ == "__main__":
    main()
