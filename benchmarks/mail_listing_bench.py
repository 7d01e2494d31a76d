#!/usr/bin/env python3
"""Resource listing of a large mail server: the mail program's -l against the administration
port stand-in serving DOMAINS domains of ACCOUNTS accounts each, timed as whole processes
(median of the runs, peak memory of the program), beside the CLI reader benchmark parsing
the same number of accounts in one reply.

    python3 benchmarks/mail_listing_bench.py [domains] [accounts] [runs]

Needs the bench build (bash scripts/build.sh bench) and GNU time (/usr/bin/time).

Peak memory: a child that Python starts (through vfork or fork, then exec) reports in its
ru_maxrss the larger of its own peak and the peak of the address space it was started from,
because the kernel keeps the old address space's high-water mark across exec; the harness's
peak (its fixture, the previous run's output) would be reported as the program's. The
program therefore runs under GNU time, a small C program that forks it from its own address
space of about one MiB and reports the child's ru_maxrss (%M): the program's own peak. The
listing's output is counted as it streams and never held, so the harness stays small too."""
import json, os, pathlib, statistics, subprocess, sys, tempfile, time

from mail_bench_support import build, count_arg, program, require_bench_build, stand_in_server

GNU_TIME = "/usr/bin/time"
USAGE = "[domains] [accounts] [runs]"

reader_bench = build / "benchmarks" / "cli_data_bench"


domains = count_arg(1, 10000, 0, USAGE)
accounts = count_arg(2, 100, 0, USAGE)
runs = count_arg(3, 5, 1, USAGE)
require_bench_build()
if not os.access(GNU_TIME, os.X_OK):
    sys.exit(f"{GNU_TIME} is missing (Debian package time): it measures the program's own peak memory")


def run_listing(peak_file):
    """One listing: (seconds, program CPU seconds, peak KiB, bytes of output)."""
    start = time.perf_counter()
    proc = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", peak_file, program, "-l"], stdout=subprocess.PIPE)
    size = 0
    while chunk := proc.stdout.read(1 << 20):
        size += len(chunk)
    proc.stdout.close()
    # time waits for the program, so its own usage includes the program's CPU time.
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"listing failed with wait status {status}")
    return seconds, usage.ru_utime + usage.ru_stime, int(pathlib.Path(peak_file).read_text().split()[-1]), size


with tempfile.TemporaryDirectory() as tmp:
    tmp = pathlib.Path(tmp)
    with open(tmp / "fixture", "w") as f:
        for d in range(domains):
            f.write(f"domain d{d}.example Domains/d{d}.example\n")
            for a in range(accounts):
                f.write(f"account d{d}.example user{a} macnt user{a}.macnt\n")
    (tmp / "script").write_text(f"BASEFOLDER={tmp}\n")
    with stand_in_server(tmp, tmp / "fixture", tmp / "script"):
        samples = [run_listing(tmp / "peak") for _ in range(runs)]

times = [s[0] for s in samples]
cpu = [s[1] for s in samples]
peak_kib = max(s[2] for s in samples)
size = samples[-1][3]
lines = domains * accounts
print(f"listing {domains} domains x {accounts} accounts: {lines} lines, {size / 1e6:.1f} MB of output")
print(f"  whole process median {statistics.median(times) * 1000:.0f} ms over {runs} runs "
      f"(stand-in server included), program CPU {statistics.median(cpu) * 1000:.0f} ms, "
      f"peak memory of the program {peak_kib / 1024:.1f} MiB")
if reader_bench.exists() and lines > 0:
    # The reader benchmark adds a row of exactly this many accounts when asked through the
    # environment, so any size compares.
    report = subprocess.run([reader_bench, f"--benchmark_filter=^BM_Accounts_CLI/{lines}$",
                             "--benchmark_format=json"], capture_output=True, text=True, check=True,
                            env={**os.environ, "CLI_DATA_BENCH_ACCOUNTS": str(lines)})
    bench = json.loads(report.stdout)["benchmarks"][0]
    ms = bench["real_time"] if bench["time_unit"] == "ms" else bench["real_time"] / 1e6
    shown = f"{ms:.0f}" if ms >= 10 else f"{ms:.3f}"
    print(f"  reader alone, one reply of {lines} accounts: {shown} ms "
          f"(listing / reader: {statistics.median(times) * 1000 / ms:.1f}x)")
