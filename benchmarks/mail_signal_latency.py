#!/usr/bin/env python3
"""How long the mail program takes to end after a SIGTERM: in an idle run (one that waits for
the archiver), during the slicing of a large text mailbox and during the filling of many stubs,
beside the time the whole slicing and the whole fill take without a signal.

    python3 benchmarks/mail_signal_latency.py [messages] [stubs] [runs] [delay]

The account holds one text mailbox of MESSAGES messages (default 212,000, about 8 MiB); a
backup with file_slicing:t slices it, and a granular restore into a fresh directory fills the
first STUBS of its stubs (default 100,000). The signal goes DELAY seconds (default 1) after the
first stub was written or filled; the idle run gets it while the archiver stand-in sleeps. Each
figure is the median of RUNS runs (default 3), with the smallest and largest. Every run ends
through the framework's interrupt handler, which alone takes some five seconds (its passes over
the descendants); what a run takes beyond the idle run is the work it did before serving the
signal and the clean-up of what it had made.

Needs the bench build (bash scripts/build.sh bench), whose archiver stand-in and configuration
file live in its own installation tree (build/bench/root)."""
import os, pathlib, shutil, signal, statistics, subprocess, sys, tempfile, time

from mail_bench_support import count_arg, program, require_bench_build, stand_in_server, stand_ins

USAGE = "[messages] [stubs] [runs] [delay]"


messages = count_arg(1, 212000, 1, USAGE)
stubs = min(count_arg(2, 100000, 1, USAGE), messages)
runs = count_arg(3, 3, 1, USAGE)
delay = count_arg(4, 1.0, 0, USAGE, float)
require_bench_build()


def stub_name(i):
    return f"{i}|T|INBOX.mbox.kscp"


def wait_for(condition, limit, what):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"gave up waiting for {what}")
        time.sleep(0.002)


def nonempty(path):
    try:
        return path.stat().st_size > 0
    except FileNotFoundError:
        return False


class Bench:
    def __init__(self, tmp):
        self.tmp = tmp
        self.base = tmp / "base"
        self.account = self.base / "Domains" / "d1" / "u.macnt"
        self.account.mkdir(parents=True)
        self.work = tmp / "work"
        self.work.mkdir()
        with open(self.account / "INBOX.mbox", "w") as f:
            for i in range(messages):
                f.write(f"From <a@b>(_-{i}) T\nx\n")
        (tmp / "fixture").write_text("domain d1 Domains/d1\naccount d1 u macnt u.macnt\n")
        script = tmp / "script"
        script.write_text(f"#!/bin/sh\nBASEFOLDER={self.base}\nexec {stand_ins}/manage.sh \"$@\"\n")
        script.chmod(0o755)
        self.script = script
        self.env = {"PATH": f"{stand_ins}:/usr/bin:/bin", "CG_STANDIN_PIDFILE": str(tmp / "server.pid"),
                    "KSFD_STANDIN_STORE": str(tmp / "store"), "KSFD_STANDIN_LOG": str(tmp / "ksfd.log")}

    def backup_args(self, name="arch", slicing=True):
        # Only the whole backups make the archive that the fills restore from.
        return [program, "-1", "-b", "d1/u.macnt", "-d", self.work, "-n", name, "-m", "media1", "-T", "task7",
                "-e", f"file_slicing:{'t' if slicing else 'f'}"]

    def start(self, args, env=None):
        return subprocess.Popen(args, env={**self.env, **(env or {})}, cwd=self.tmp,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, proc):
        out, err = proc.communicate()
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def terminate(self, proc):
        """SIGTERM, then the seconds until the program has ended; its status and standard error."""
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        status, _, err = self.finish(proc)
        latency = time.monotonic() - sent
        if status != 17:
            sys.exit(f"the run ended with status {status}, not 17:\n{err}")
        return latency, err

    def idle(self):
        log = self.tmp / "ksfd.log"
        log.unlink(missing_ok=True)
        proc = self.start(self.backup_args("cut", slicing=False), {"KSFD_STANDIN_SLEEP": "60"})
        wait_for(log.exists, 60, "the archiver")
        return self.terminate(proc)[0]

    def slicing(self):
        proc = self.start(self.backup_args("cut"))
        wait_for((self.account / stub_name(0)).exists, 60, "the first stub")
        time.sleep(delay)
        latency, err = self.terminate(proc)
        return latency, "Stub files written" not in err

    def whole_slicing(self):
        """Seconds from the start of the run to its last stub, and its standard output."""
        started = time.monotonic()
        proc = self.start(self.backup_args())
        wait_for(lambda: (self.account / stub_name(messages - 1)).exists() or proc.poll() is not None, 300,
                 "the last stub")
        sliced = time.monotonic() - started
        status, out, err = self.finish(proc)
        if status != 0:
            sys.exit(f"the backup ended with status {status}:\n{err}")
        return sliced, out

    def restore_args(self, settings, target, chosen):
        return [program, "-r", "arch", "-M", self.work / "arch.snap", "-d", target, "-m", "media1", "-T", "task7",
                "-f", chosen, "-e", settings + ",without_deployment_restore:no"]

    def fill(self, settings, interrupt):
        target = self.tmp / "restored"
        shutil.rmtree(target, ignore_errors=True)
        target.mkdir()
        chosen = self.tmp / "granular.list"
        chosen.write_text("".join(f"u.macnt/{stub_name(i)}\n" for i in range(stubs)))
        shutil.copy(self.tmp / "arch.snap.keep", self.work / "arch.snap")
        proc = self.start(self.restore_args(settings, target, chosen))
        first, last = target / "u.macnt" / stub_name(0), target / "u.macnt" / stub_name(stubs - 1)
        wait_for(lambda: nonempty(first) or proc.poll() is not None, 300, "the first filled stub")
        filling = time.monotonic()
        if not interrupt:
            status, _, err = self.finish(proc)
            if status != 0 or not nonempty(last):
                sys.exit(f"the restore ended with status {status} or left the last stub empty:\n{err}")
            return time.monotonic() - filling
        time.sleep(delay)
        latency, _ = self.terminate(proc)
        return latency, not nonempty(last)


def row(label, samples, note=""):
    print(f"  {label:<44} median {statistics.median(samples):6.2f} s  "
          f"(min {min(samples):.2f}, max {max(samples):.2f}){note}")


with tempfile.TemporaryDirectory() as tmp:
    tmp = pathlib.Path(tmp)
    bench = Bench(tmp)
    with stand_in_server(tmp, tmp / "fixture", bench.script):
        size = (bench.account / "INBOX.mbox").stat().st_size
        print(f"text mailbox of {messages} messages ({size / 2**20:.1f} MiB), fill of {stubs} stubs, "
              f"SIGTERM {delay:g} s into the work, {runs} runs")
        whole, out = zip(*[bench.whole_slicing() for _ in range(runs)])
        settings = ",".join(line.removeprefix("MODULE SETTING:") for line in out[-1].splitlines()
                            if line.startswith("MODULE SETTING:"))
        shutil.copy(bench.work / "arch.snap", tmp / "arch.snap.keep")
        idle = [bench.idle() for _ in range(runs)]
        slicing = [bench.slicing() for _ in range(runs)]
        fill_whole = [bench.fill(settings, False) for _ in range(runs)]
        fill = [bench.fill(settings, True) for _ in range(runs)]

print("without a signal:")
row("whole slicing, from the start of the run", whole)
row("whole fill, from the first filled stub", fill_whole)
print("SIGTERM to the end of the run:")
row("idle (archiver waiting)", idle)
cut = sum(1 for _, cut_short in slicing if cut_short)
row("during slicing", [s[0] for s in slicing], f"; slicing cut short in {cut} of {runs}")
cut = sum(1 for _, cut_short in fill if cut_short)
row("during the fill", [s[0] for s in fill], f"; fill cut short in {cut} of {runs}")
