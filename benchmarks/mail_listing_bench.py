#!/usr/bin/env python3
"""Resource listing of a large mail server: the mail program's -l against the administration
port stand-in serving DOMAINS domains of ACCOUNTS accounts each, timed as whole processes
(median of the runs, peak memory of the program), beside the CLI reader benchmark parsing
the same number of accounts in one reply.

    python3 benchmarks/mail_listing_bench.py [domains] [accounts] [runs]

Needs the bench build (bash scripts/build.sh bench)."""
import os, pathlib, statistics, subprocess, sys, tempfile, time, json

root = pathlib.Path(__file__).resolve().parent.parent
build = root / "build" / "bench"
program = build / "ks_module_communigate_pro_mail" / "ks_module_communigate_pro_mail"
server = build / "tools" / "cli_server"
reader_bench = build / "benchmarks" / "cli_data_bench"
domains = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
accounts = int(sys.argv[2]) if len(sys.argv) > 2 else 100
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5

with tempfile.TemporaryDirectory() as tmp:
    tmp = pathlib.Path(tmp)
    with open(tmp / "fixture", "w") as f:
        for d in range(domains):
            f.write(f"domain d{d}.example Domains/d{d}.example\n")
            for a in range(accounts):
                f.write(f"account d{d}.example user{a} macnt user{a}.macnt\n")
    (tmp / "script").write_text(f"BASEFOLDER={tmp}\n")
    port_file = tmp / "port"
    srv = subprocess.Popen([server, "--port-file", port_file, "--fixture", tmp / "fixture",
                            "--watchdog-ms", "600000"])
    try:
        while not port_file.exists():
            time.sleep(0.05)
        port = int(port_file.read_text())
        etc = build / "root" / "etc"
        etc.mkdir(parents=True, exist_ok=True)
        (etc / "ks_module_communigate_pro_mail.conf").write_text(
            f"CG_server_address: 127.0.0.1\nCG_server_port: {port}\nadmin_login: a\n"
            f"admin_password: b\ncommunigate_management_script: {tmp / 'script'}\n")
        times, peaks, cpu, size = [], [], [], 0
        for _ in range(runs):
            start = time.perf_counter()
            proc = subprocess.Popen([program, "-l"], stdout=subprocess.PIPE)
            out = proc.stdout.read()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = 0
            times.append(time.perf_counter() - start)
            peaks.append(usage.ru_maxrss)
            cpu.append(usage.ru_utime + usage.ru_stime)
            size = len(out)
            if status != 0:
                sys.exit(f"listing failed with status {status}")
        peak_kib = max(peaks)
    finally:
        srv.terminate()
        srv.wait()

lines = domains * accounts
print(f"listing {domains} domains x {accounts} accounts: {lines} lines, {size / 1e6:.1f} MB of output")
print(f"  whole process median {statistics.median(times) * 1000:.0f} ms over {runs} runs "
      f"(stand-in server included), program CPU {statistics.median(cpu) * 1000:.0f} ms, "
      f"peak memory {peak_kib / 1024:.1f} MiB")
if reader_bench.exists():
    report = subprocess.run([reader_bench, f"--benchmark_filter=BM_Accounts_CLI/{lines}$",
                             "--benchmark_format=json"], capture_output=True, text=True, check=True)
    bench = json.loads(report.stdout)["benchmarks"][0]
    ms = bench["real_time"] if bench["time_unit"] == "ms" else bench["real_time"] / 1e6
    print(f"  reader alone, one reply of {lines} accounts: {ms:.0f} ms "
          f"(listing / reader: {statistics.median(times) * 1000 / ms:.1f}x)")
