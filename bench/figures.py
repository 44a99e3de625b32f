#!/usr/bin/env python3
"""The README's performance figures measured again in one run, each run of a benchmark with the
machine's load before and after it and a reference figure of the machine from the same round, so
that a reader can tell a slower machine from a slower program.

Each round runs the reference (bench_net_server: 2,000 WebSocket frames sent and read on
loopback, median of 3) and then each benchmark named, in turn. Every run's whole output is kept
in OUT/<benchmark>-<round>.txt; one line per run goes to standard output, and at the end the
lowest and highest of each figure over the rounds, of the load and of the reference.

    bench/figures.py [--build build/release] [--rounds 3] [--out DIR] [BENCH[:ARG,...] ...]

Without BENCH the release benchmarks of the table that take seconds each: bench_desk,
bench_noren_lookup, bench_format, bench_paper_feed, bench_charts, bench_stocko_feed.
bench_window_wait:35 takes minutes a run. QT_QPA_PLATFORM defaults to offscreen.
"""

import argparse
import json
import os
import subprocess
import sys
import time

DEFAULT = ["bench_desk", "bench_noren_lookup", "bench_format", "bench_paper_feed",
           "bench_charts", "bench_stocko_feed"]
# Benchmarks whose repetitions are worth their time, reported as aggregates.
REPEATED = {"bench_noren_lookup", "bench_charts", "bench_net_server"}


def load():
    """The 1-minute load average, or None where the system does not keep one."""
    try:
        return os.getloadavg()[0]
    except OSError:
        return None


def load_text(before, after):
    if before is None or after is None:
        return "load n/a"
    return f"load {before:.1f}->{after:.1f}"


def is_google_benchmark(name):
    return name != "bench_window_wait"


def run(build, out, name, args, round_):
    """Runs one benchmark; returns (load before, load after, its results, seconds): the
    benchmarks' JSON records, or the lines another program printed."""
    program = os.path.join(build, "bin", name)
    command = [program, *args]
    json_file = os.path.join(out, f"{name}-{round_}.json")
    if is_google_benchmark(name):
        if name in REPEATED and not any(a.startswith("--benchmark_repetitions") for a in args):
            command += ["--benchmark_repetitions=3", "--benchmark_report_aggregates_only"]
        command += [f"--benchmark_out={json_file}", "--benchmark_out_format=json"]
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    before = load()
    start = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    seconds = time.monotonic() - start
    after = load()
    with open(os.path.join(out, f"{name}-{round_}.txt"), "w") as log:
        log.write(f"$ {' '.join(command)}\n{load_text(before, after)}, {seconds:.1f} s\n")
        log.write(done.stdout)
        log.write(done.stderr)
    if done.returncode != 0:
        sys.exit(f"{name} failed ({done.returncode}); see {out}/{name}-{round_}.txt")
    if is_google_benchmark(name):
        with open(json_file) as f:
            results = json.load(f)["benchmarks"]
    else:
        results = done.stdout.strip().splitlines()
    return before, after, results, seconds


def medians(results):
    """name -> (real time, unit, counters) of each benchmark's median (or its only run)."""
    picked = {}
    for b in results:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        counters = {k: v for k, v in b.items() if k in ("items_per_second", "rows", "MB",
                                                         "worst_lag_ms")}
        picked[b["run_name"]] = (b["real_time"], b["time_unit"], counters, b["cpu_time"])
    return picked


def summary(results):
    parts = []
    for name, (real, unit, counters, cpu) in medians(results).items():
        extra = "".join(f" {k}={v:.4g}" for k, v in counters.items())
        # Wall time well above the CPU time: the run waited (for the disk, another thread).
        waited = f" (CPU {cpu:.4g})" if cpu < 0.8 * real else ""
        parts.append(f"{name} {real:.4g} {unit}{waited}{extra}")
    return "; ".join(parts)


def reference(build, out, round_):
    """The reference run: 2,000 frames' median time (ms) and rate, with the load around it."""
    before, after, results, _ = run(build, out, "bench_net_server", [], round_)
    real, unit, counters, _ = medians(results)["feedToOneClient/2000/real_time"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    return before, after, real * scale, counters.get("items_per_second", 0.0)


def reference_text(ref):
    before, after, ms, rate = ref
    return f"reference bench_net_server 2,000 frames {ms:.1f} ms ({rate:,.0f} a second), " \
           f"{load_text(before, after)}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out", default=None)
    parser.add_argument("benches", nargs="*")
    o = parser.parse_args()
    out = o.out or os.path.join(o.build, "figures", time.strftime("%Y%m%d-%H%M%S"))
    os.makedirs(out, exist_ok=True)
    benches = [(b.split(":")[0], b.split(":")[1].split(",") if ":" in b else [])
               for b in (o.benches or DEFAULT)]
    for name, _ in [("bench_net_server", []), *benches]:
        if not os.path.exists(os.path.join(o.build, "bin", name)):
            sys.exit(f"{o.build}/bin/{name} is missing: cmake --build --preset release -j 4")
    print(f"{time.strftime('%Y-%m-%d %H:%M %Z')}, logs in {out}", flush=True)
    spread = Spread()
    for r in range(1, o.rounds + 1):
        ref = reference(o.build, out, r)
        spread.add_reference(ref)
        print(f"round {r}: {reference_text(ref)}", flush=True)
        for name, args in benches:
            before, after, results, seconds = run(o.build, out, name, args, r)
            if is_google_benchmark(name):
                spread.add(results, before, after)
                text = summary(results)
            else:
                text = "; ".join(results)
            print(f"  {name} ({load_text(before, after)}, {seconds:.0f} s): {text}", flush=True)
    ref = reference(o.build, out, o.rounds + 1)
    spread.add_reference(ref)
    print(f"end: {reference_text(ref)}", flush=True)
    spread.show()


class Spread:
    """Lowest and highest of each figure over the rounds, as the README gives them."""

    def __init__(self):
        self.times = {}  # benchmark -> (unit, [real], [cpu])
        self.loads = []
        self.reference_ms = []

    def note_load(self, *values):
        self.loads += [v for v in values if v is not None]

    def add_reference(self, ref):
        self.note_load(ref[0], ref[1])
        self.reference_ms.append(ref[2])

    def add(self, results, before, after):
        self.note_load(before, after)
        for name, (real, unit, _, cpu) in medians(results).items():
            entry = self.times.setdefault(name, (unit, [], []))
            entry[1].append(real)
            entry[2].append(cpu)

    def show(self):
        def span(values):
            return f"{min(values):.3g}-{max(values):.3g}"
        print("over the rounds:")
        if self.loads:
            print(f"  load {span(self.loads)}")
        print(f"  reference 2,000 frames {span(self.reference_ms)} ms")
        for name, (unit, real, cpu) in self.times.items():
            print(f"  {name} {span(real)} {unit} (CPU {span(cpu)})")


if __name__ == "__main__":
    main()
