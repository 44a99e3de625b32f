#!/usr/bin/env python3
"""The whole program's memory as a trader runs it: resident size after the sign-in, with every
contract master loaded and prices streaming.

Each configuration starts the release program with a scratch app folder (offscreen, Login pressed
at once), waits until the log says it signed in and the ladder's options are subscribed (the
masters are then downloaded, converted and parsed, the symbol master built and the stream open),
then samples VmRSS from /proc every half second while prices stream, and reads VmHWM, the peak of
the whole run (the master conversion included). Configurations:
  paper     `vexlo --paper --login`: the desk and its built-in paper broker in one process
  desk      `vexlo --login` against `vexlo-paper` running as a program of its own (both measured)
With --broker the paper broker plays that broker (Shoonya by default). --reference runs
`bench_net_server --benchmark_repetitions=3` first, a figure of the machine from the same run.

    bench/memory/resident.py [--build build/release] [--broker NAME ...] [--seconds 10]
                             [--runs 1] [--only paper|desk] [--reference] [--detail]
Linux only (it reads /proc).
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIGN_IN_DEADLINE = 600  # seconds; a loaded machine is slow, never wrong


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def mib(kib):
    return kib / 1024.0


def mapping_split(pid):
    """Resident MiB of the main heap, of other anonymous memory (thread arenas, stacks, Qt's
    pixmaps) and of mapped files (the program and its libraries)."""
    heap = anon = files = 0
    where = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    parts = line.split()
                    where = parts[5] if len(parts) > 5 else ""
                elif line.startswith("Rss:"):
                    kib = int(line.split()[1])
                    if where == "[heap]":
                        heap += kib
                    elif where == "" or where.startswith("["):
                        anon += kib
                    else:
                        files += kib
    except OSError:
        return None
    return mib(heap), mib(anon), mib(files)


def environment(app):
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["XDG_RUNTIME_DIR"] = env.get("XDG_RUNTIME_DIR") or app
    return env


def log_text(app):
    text = ""
    for day in sorted(os.listdir(app)) if os.path.isdir(app) else []:
        path = os.path.join(app, day, "log.log")
        if os.path.isfile(path):
            with open(path, "rb") as f:
                text += f.read().decode("utf-8", "replace")
    return text


def wait_signed_in(proc, app):
    """Waits until the log shows the sign-in and the ladder's subscriptions."""
    deadline = time.monotonic() + SIGN_IN_DEADLINE
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"vexlo ended with {proc.returncode} before signing in")
        text = log_text(app)
        signed = text.find(":Logged in successfully")
        if signed >= 0 and re.search(r"\] subscribed\s*$", text[signed:], re.M):
            return
        time.sleep(0.2)
    raise RuntimeError(f"no sign-in within {SIGN_IN_DEADLINE} s")


def sample(pids, seconds):
    """VmRSS of each process every half second for `seconds`: {pid: [KiB, ...]}."""
    samples = {pid: [] for pid in pids}
    end = time.monotonic() + seconds
    while True:
        for pid in pids:
            kib = status_kib(pid, "VmRSS")
            if kib is not None:
                samples[pid].append(kib)
        if time.monotonic() >= end:
            return samples
        time.sleep(0.5)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def figures(pid, rss):
    return {"rss_median": mib(statistics.median(rss)), "rss_max": mib(max(rss)),
            "hwm": mib(status_kib(pid, "VmHWM") or 0), "split": mapping_split(pid)}


def print_figures(name, f):
    line = (f"  {name:<30} resident {f['rss_median']:6.1f} MiB (highest {f['rss_max']:6.1f}),"
            f" peak {f['hwm']:6.1f} MiB")
    print(line)
    if f["split"] and args.detail:
        heap, anon, files = f["split"]
        print(f"  {'':<30} main heap {heap:.1f}, other anonymous {anon:.1f},"
              f" mapped files {files:.1f} MiB")


def run_paper(broker, scratch):
    app = os.path.join(scratch, "app")
    command = [vexlo, "--paper", "--login", "--app-folder", app]
    if broker:
        command += ["--broker", broker]
    proc = subprocess.Popen(command, cwd=ROOT, env=environment(scratch),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_signed_in(proc, app)
        rss = sample([proc.pid], args.seconds)[proc.pid]
        return {"vexlo --paper": figures(proc.pid, rss)}
    finally:
        stop(proc)


def run_desk(broker, scratch):
    app = os.path.join(scratch, "app")
    # The demo account's config.json and settings.json, as paper mode writes them; the window
    # closes at once.
    env = environment(scratch)
    env["VEXLO_QUIT_AFTER_MS"] = "1"
    command = [vexlo, "--paper", "--app-folder", app] + (["--broker", broker] if broker else [])
    subprocess.run(command, cwd=ROOT, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=SIGN_IN_DEADLINE)
    for day in os.listdir(app):
        if os.path.isdir(os.path.join(app, day)):
            shutil.rmtree(os.path.join(app, day))

    paper = subprocess.Popen([paper_program] + (["--broker", broker] if broker else []),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    desk = None
    try:
        announced = json.loads(paper.stdout.readline())
        with open(os.path.join(app, "settings.json")) as f:
            settings = json.load(f)
        for name, endpoints in announced["settings"]["endpoints"].items():
            settings.setdefault("endpoints", {})[name] = endpoints
        with open(os.path.join(app, "settings.json"), "w") as f:
            json.dump(settings, f, indent=2)
        desk = subprocess.Popen([vexlo, "--login", "--app-folder", app], cwd=ROOT,
                                env=environment(scratch), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_signed_in(desk, app)
        rss = sample([desk.pid, paper.pid], args.seconds)
        return {"vexlo (desk alone)": figures(desk.pid, rss[desk.pid]),
                "vexlo-paper": figures(paper.pid, rss[paper.pid])}
    finally:
        if desk:
            stop(desk)
        stop(paper)


def reference():
    bench = os.path.join(build, "bin", "bench_net_server")
    if not os.path.exists(bench):
        print(f"reference: {bench} is not built")
        return
    out = subprocess.run([bench, "--benchmark_repetitions=3", "--benchmark_report_aggregates_only"],
                         capture_output=True, text=True).stdout
    print("reference, bench_net_server --benchmark_repetitions=3 (medians):")
    for line in out.splitlines():
        if "_median" in line:
            print("  " + line)


parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
parser.add_argument("--broker", action="append", default=[])
parser.add_argument("--seconds", type=float, default=10)
parser.add_argument("--runs", type=int, default=1)
parser.add_argument("--only", choices=["paper", "desk"])
parser.add_argument("--reference", action="store_true")
parser.add_argument("--detail", action="store_true")
args = parser.parse_args()
build = os.path.abspath(args.build)
vexlo = os.path.join(build, "bin", "vexlo")
paper_program = os.path.join(build, "bin", "vexlo-paper")
if not os.path.isdir("/proc/self"):
    sys.exit("resident.py reads /proc, which this system lacks")
for program in (vexlo, paper_program):
    if not os.path.exists(program):
        sys.exit(f"{program} is not built: cmake --build --preset release --target vexlo vexlo-paper")

print(f"load average at start: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
if args.reference:
    reference()
for broker in args.broker or [""]:
    for run in range(args.runs):
        for kind, runner in (("paper", run_paper), ("desk", run_desk)):
            if args.only and args.only != kind:
                continue
            scratch = tempfile.mkdtemp(prefix="vexlo-resident-")
            try:
                results = runner(broker, scratch)
            finally:
                shutil.rmtree(scratch, ignore_errors=True)
            print(f"{broker or 'Shoonya'}, run {run + 1}, {args.seconds:g} s of prices after the"
                  f" sign-in, load {os.getloadavg()[0]:.1f}:")
            for name, f in results.items():
                print_figures(name, f)
            if kind == "desk":
                total = sum(f["rss_median"] for f in results.values())
                print(f"  {'the two together':<30} resident {total:6.1f} MiB")
