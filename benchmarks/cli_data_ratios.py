#!/usr/bin/env python3
"""Runs the CLI data benchmark and prints, for each shape, the reader's time beside
RapidJSON's on the same data, their ratio, and the reader's scaling from 1 to 100 MB.

    python3 benchmarks/cli_data_ratios.py [BENCHMARK_PROGRAM] [REPETITIONS]

Repetitions run in random order, so a slow spell of a shared machine falls on both sides;
pin the run to one processor (taskset -c N) for steadier figures.
"""
import collections
import json
import statistics
import subprocess
import sys

program = sys.argv[1] if len(sys.argv) > 1 else "build/bench/benchmarks/cli_data_bench"
repetitions = sys.argv[2] if len(sys.argv) > 2 else "10"
output = subprocess.run(
    [program, "--benchmark_filter=Accounts|EscapedStrings|Settings", f"--benchmark_repetitions={repetitions}",
     "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
    check=True, capture_output=True, text=True).stdout

times = collections.defaultdict(list)  # run name -> wall milliseconds per parse
megabytes = {}
for run in json.loads(output)["benchmarks"]:
    if run.get("run_type") != "iteration":
        continue
    times[run["run_name"]].append(run["real_time"])
    megabytes[run["run_name"]] = run["MB"]

print(f"{'shape':34} {'reader ms':>10} {'MB/s':>6} {'RapidJSON ms':>13} {'MB/s':>6} {'ratio':>6} {'best':>6}")
for name in sorted(times):
    if "_CLI/" not in name:
        continue
    other = name.replace("_CLI/", "_RapidJSON/")
    ours, theirs = statistics.median(times[name]), statistics.median(times[other])
    print(f"{name.replace('BM_', '').replace('_CLI', ''):34} {ours:10.1f} {megabytes[name] / ours * 1000:6.0f} "
          f"{theirs:13.1f} {megabytes[other] / theirs * 1000:6.0f} {ours / theirs:6.2f} "
          f"{min(times[name]) / min(times[other]):6.2f}")

scaling = sorted((megabytes[n], statistics.median(times[n])) for n in times
                 if n.startswith("BM_Accounts_CLI/") and not n.endswith("/1000000"))
print("reader scaling, accounts: " + ", ".join(f"{mb:.0f} MB {ms:.1f} ms ({ms / mb:.2f} ms/MB)" for mb, ms in scaling))
