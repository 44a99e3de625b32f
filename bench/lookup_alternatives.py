#!/usr/bin/env python3
"""The contract look-up and the first look-up after a change, beside what a Python desk would do.

Runs on the NFO.csv that bench_noren_lookup writes (the paper broker's full-size file), in the
same run, alternating rounds:
  - the reference of the machine (bench_net_server, as bench/figures.py runs it),
  - bench_noren_lookup itself (median of its repetitions; Shoonya's look-ups and conversion, and
    Flattrade's on the same rows as its scrip master),
  - an indexed SQLite query (sqlite3 from Python's standard library),
  - pandas reading the file once and filtering at each call,
  - pandas reading the file again at each call (what a desk that must see the file as it is now
    does without a cache).
Each round prints the load average before and after it.
Needs Debian's python3-pandas at bench time only (apt-get install python3-pandas); nothing of the
program depends on it.

    bench/lookup_alternatives.py [build/release] [rounds]
"""

import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from figures import load, load_text, reference, reference_text

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
bench = os.path.join(build, "bin", "bench_noren_lookup")
csv = os.path.join(tempfile.gettempdir(), "vexlo-bench-noren", "NFO.csv")

try:
    import pandas as pd
except ImportError:
    sys.exit("pandas is missing: apt-get install python3-pandas, and run this with /usr/bin/python3")


def ours():
    out = subprocess.run(
        [bench, "--benchmark_repetitions=5", "--benchmark_report_aggregates_only",
         "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    medians = {b["run_name"]: b for b in json.loads(out)["benchmarks"]
               if b.get("aggregate_name") == "median"}
    def real(name, unit, kind="real_time"):
        b = medians[name]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        return b[kind] * scale / unit
    return {"lookup_us": real("BM_LookupUnchanged", 1e-6),
            "after_change_ms": real("BM_LookupAfterChange", 1e-3),
            "conversion_ms": real("BM_Conversion", 1e-3),
            "conversion_cpu_ms": real("BM_Conversion", 1e-3, "cpu_time"),
            "flattrade_lookup_us": real("BM_FlattradeLookupUnchanged", 1e-6),
            "flattrade_after_change_ms": real("BM_FlattradeLookupAfterChange", 1e-3),
            "flattrade_conversion_ms": real("BM_FlattradeConversion", 1e-3),
            "identity_check_us": real("BM_FileIdentity", 1e-6)}


def a_query():
    # An option near the middle of the file, as the benchmark asks for one.
    frame = pd.read_csv(csv, dtype=str)
    row = frame[(frame["Symbol"] == "NIFTY") & (frame["Instrument"] == "OPTIDX")].iloc[0]
    return ("NFO", row["Symbol"], row["Expiry Date"], row["OptionType"], float(row["StrikePrice"]))


def timed(call, n):
    samples = []
    for _ in range(n):
        start = time.perf_counter()
        call()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def alternatives(query):
    exch, symbol, expiry, side, strike = query
    db = sqlite3.connect(":memory:")
    pd.read_csv(csv, dtype=str).to_sql("nfo", db, index=False)
    db.execute('CREATE INDEX k ON nfo (Exchange, Symbol, "Expiry Date", OptionType, StrikePrice)')
    strike_text = db.execute(
        'SELECT StrikePrice FROM nfo WHERE Exchange=? AND Symbol=? AND "Expiry Date"=? AND '
        'OptionType=? AND CAST(StrikePrice AS REAL)=? LIMIT 1',
        (exch, symbol, expiry, side, strike)).fetchone()[0]
    sql = ('SELECT Exchange, Token, Symbol, TradingSymbol, "Expiry Date", LotSize FROM nfo '
           'WHERE Exchange=? AND Symbol=? AND "Expiry Date"=? AND OptionType=? AND StrikePrice=?')
    args = (exch, symbol, expiry, side, strike_text)
    sqlite_us = timed(lambda: db.execute(sql, args).fetchall(), 20000) * 1e6

    frame = pd.read_csv(csv, dtype=str)
    strikes = frame["StrikePrice"].astype(float)

    def filter_once():
        hit = frame[(frame["Exchange"] == exch) & (frame["Symbol"] == symbol) &
                    (frame["Expiry Date"] == expiry) & (frame["OptionType"] == side) &
                    (strikes == strike)]
        return hit.iloc[0].to_dict()

    def reread():
        f = pd.read_csv(csv, dtype=str)
        hit = f[(f["Exchange"] == exch) & (f["Symbol"] == symbol) & (f["Expiry Date"] == expiry) &
                (f["OptionType"] == side) & (f["StrikePrice"].astype(float) == strike)]
        return hit.iloc[0].to_dict()

    return {"sqlite_us": sqlite_us,
            "pandas_filter_ms": timed(filter_once, 50) * 1e3,
            "pandas_reread_ms": timed(reread, 5) * 1e3}


def main():
    if not os.path.exists(bench):
        sys.exit(f"{bench} is missing: cmake --build --preset release --target bench_noren_lookup")
    rows = []
    query = None
    logs = tempfile.mkdtemp(prefix="vexlo-lookup-alternatives-")
    for r in range(rounds):
        before = load()
        ref = reference(build, logs, r + 1)
        o = ours()  # writes the file on its first run
        if query is None:
            query = a_query()
        a = alternatives(query)
        rows.append({**o, **a, "reference_2000_frames_ms": ref[2]})
        print(f"round {r + 1}, {load_text(before, load())} over the round; "
              f"{reference_text(ref)}: " +
              ", ".join(f"{k} {v:.3g}" for k, v in rows[-1].items()), flush=True)
    print("medians over the rounds:")
    for key in rows[0]:
        print(f"  {key}: {statistics.median(row[key] for row in rows):.3g}")


if __name__ == "__main__":
    main()
