#!/usr/bin/env python3
"""Prints every speed target of the protocol client beside its anchor, as ratios:

  1. the reader in the warm benchmark loop beside RapidJSON and simdjson on the same data
     (medians over interleaved repetitions), and its time per MB from 1 to 100 MB;
  2. the first parse in a fresh process, beside the same two;
  3. a LISTACCOUNTS reply received and parsed by a fresh client process, beside a fresh
     process that only receives it, with the client's peak memory over the reply size.

    python3 benchmarks/cli_data_ratios.py [BUILD_DIR] [REPETITIONS] [REPLY_MIB]

BUILD_DIR defaults to build/bench, REPETITIONS to 10 (5 for the fresh processes), REPLY_MIB to
10,100,500. Repetitions run in random order, so a slow spell of a shared machine falls on
both sides; pin the run to processors of their own (taskset -c N,M) for steadier figures.
"""
import collections
import json
import statistics
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 10
reply_mib = sys.argv[3] if len(sys.argv) > 3 else "10,100,500"
fresh_repetitions = str(max(3, repetitions // 2))

output = subprocess.run(
    [f"{build}/benchmarks/cli_data_bench", "--benchmark_filter=Accounts|EscapedStrings|Settings",
     f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
     "--benchmark_format=json"],
    check=True, capture_output=True, text=True).stdout

times = collections.defaultdict(list)  # run name -> wall milliseconds per parse
megabytes = {}
for run in json.loads(output)["benchmarks"]:
    if run.get("run_type") != "iteration":
        continue
    times[run["run_name"]].append(run["real_time"])
    megabytes[run["run_name"]] = run["MB"]

print("1. warm benchmark loop: medians (ms) and the reader's time over each anchor's")
print(f"{'shape':26} {'reader':>8} {'MB/s':>6} {'RapidJSON':>10} {'ratio':>6} {'simdjson':>9} {'ratio':>6}")
for name in sorted(times):
    if "_CLI/" not in name:
        continue
    ours = statistics.median(times[name])
    rapid = statistics.median(times[name.replace("_CLI/", "_RapidJSON/")])
    simd = statistics.median(times[name.replace("_CLI/", "_simdjson/")])
    print(f"{name.replace('BM_', '').replace('_CLI', ''):26} {ours:8.1f} {megabytes[name] / ours * 1000:6.0f} "
          f"{rapid:10.1f} {ours / rapid:6.2f} {simd:9.1f} {ours / simd:6.2f}")
scaling = sorted((megabytes[n], statistics.median(times[n])) for n in times
                 if n.startswith("BM_Accounts_CLI/") and not n.endswith("/1000000"))
print("reader scaling, accounts: " + ", ".join(f"{mb:.0f} MB {ms / mb:.2f} ms/MB" for mb, ms in scaling))

print("\n2. first parse in a fresh process")
sys.stdout.flush()
subprocess.run([f"{build}/benchmarks/fresh_process_bench", "first-parse", "--repetitions", fresh_repetitions],
               check=True)
print("\n3. large replies, server and client in processes of their own")
sys.stdout.flush()
subprocess.run([f"{build}/benchmarks/fresh_process_bench", "replies", "--mib", reply_mib, "--repetitions",
                fresh_repetitions], check=True)
