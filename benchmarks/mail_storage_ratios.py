#!/usr/bin/env python3
"""Runs the mail storage benchmark and prints each unit's median time beside its anchor's,
with the ratio; then how far each fill read the data file past the end of its last stub's
message (at most one read buffer: the pass ends there); then the peak memory (maximum
resident set size) of a scan and of a fill at two file sizes, which must not grow with the
file.

    python3 benchmarks/mail_storage_ratios.py [BENCHMARK_PROGRAM] [REPETITIONS]

Repetitions run in random order, so a slow spell of a shared machine falls on both sides.
KS_MAIL_BENCH_DIR (default /tmp) holds the generated files (about 5 GiB at the default
KS_MAIL_BENCH_BYTES of 2 GiB); they are removed at the end.
"""
import collections
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

program = sys.argv[1] if len(sys.argv) > 1 else "build/bench/benchmarks/mail_storage_bench"
repetitions = sys.argv[2] if len(sys.argv) > 2 else "5"

output = subprocess.run(
    [program, f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
     "--benchmark_format=json"],
    check=True, capture_output=True, text=True).stdout

times = collections.defaultdict(list)  # benchmark name -> wall milliseconds per iteration
read_past = collections.defaultdict(list)  # fill benchmark name -> KiB read past its last stub
after_last = {}  # fill benchmark name -> KiB of the data file after its last stub's message
for run in json.loads(output)["benchmarks"]:
    if run.get("run_type") != "iteration":
        continue
    if run.get("error_occurred"):
        sys.exit(f"{run['run_name']}: {run.get('error_message')}")
    name = re.sub(r"/(iterations:\d+|real_time)", "", run["run_name"])
    times[name].append(run["real_time"])
    if "read_past_last_KiB" in run:
        read_past[name].append(run["read_past_last_KiB"])
        after_last[name] = run["after_last_KiB"]
median = {name: statistics.median(values) for name, values in times.items()}

pairs = [
    ("scan text mailbox", "BM_Scan/text_mailbox", "BM_ScanCat/text_mailbox", 1.2),
    ("scan sliced data file", "BM_Scan/sliced_data", "BM_ScanCat/sliced_data", 1.2),
    ("slice text mailbox (scan + stubs)", "BM_SliceTextMailbox", "BM_ScanCat/text_mailbox", None),
    ("create 100,000 stubs", "BM_CreateStubs", "BM_CreateStubsCLoop", 1.1),
    ("slicer: 100,000 stubs from a data file", "BM_CreateStubsBySlicer", "BM_CreateStubsCLoop", None),
    ("remove 100,000 stubs", "BM_RemoveStubs", "BM_RemoveStubsFind", 1.0),
    ("fill k=1", "BM_Fill/1", "BM_FillAnchorReadWrite/1", 1.2),
    ("fill k=100", "BM_Fill/100", "BM_FillAnchorReadWrite/100", 1.2),
    ("fill k=10000", "BM_Fill/10000", "BM_FillAnchorReadWrite/10000", 1.2),
]
print(f"{'case':42} {'unit ms':>10} {'anchor ms':>10} {'ratio':>7} {'target':>7}")
for label, unit, anchor, target in pairs:
    if unit not in median or anchor not in median:
        continue
    ratio = median[unit] / median[anchor]
    shown = f"{target:.1f}x" if target else "-"
    print(f"{label:42} {median[unit]:10.1f} {median[anchor]:10.1f} {ratio:6.2f}x {shown:>7}")

# The scanner reads a buffer at a time: a pass that ends with its last stub's message reads
# at most about one buffer (kScanBufferSize, 1 MiB) past it, not the rest of the file.
print(f"\n{'data file read past the last stub (KiB)':42} {'read':>10} {'rest':>10} {'target':>10}")
for name, values in read_past.items():
    print(f"{name:42} {statistics.median(values):10.0f} {after_last[name]:10.0f} {'<= 1024':>10}")


def peak_kib(args):
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *args], check=True, capture_output=True,
                            text=True)
    return int(result.stderr.strip().splitlines()[-1])


work = tempfile.mkdtemp(prefix="ks_mail_peak_", dir=os.environ.get("KS_MAIL_BENCH_DIR", "/tmp"))
try:
    print(f"\n{'peak memory (max RSS, KiB)':42} {'256 MiB':>10} {'2 GiB':>10}")
    rows = collections.defaultdict(list)
    for size in (256 << 20, 2 << 30):
        for fmt in ("text", "sliced"):
            path = os.path.join(work, fmt)
            subprocess.run([program, "generate", fmt, path, str(size)], check=True)
            rows[f"scan {fmt}"].append(peak_kib([program, "scan", fmt, path]))
            if fmt == "sliced":
                stubs = os.path.join(work, "stubs")
                os.makedirs(stubs, exist_ok=True)
                rows["fill k=1000"].append(peak_kib([program, "fill", path, "1000", stubs]))
                shutil.rmtree(stubs)
            os.remove(path)
    for label, values in rows.items():
        print(f"{label:42} {values[0]:10} {values[1]:10}")
finally:
    shutil.rmtree(work, ignore_errors=True)
