#!/usr/bin/env python3
"""A restore into a separate directory beside a store of few and of many domains: the mail
program's restore (-r) of a one-message account, timed as whole processes, the store sizes
interleaved run by run; the median of each and the ratio of the large store's to the small
one's.

    python3 benchmarks/separate_restore_bench.py [small] [large] [runs]

Two work directories are timed. One lies on another file system than the store (the store in
the temporary directory, the restore under /dev/shm): the usual separate directory, whose
in-place test does not depend on the number of domains. The other lies beside the store, on
its file system, where the in-place test still searches every domain directory for one that a
bind mount shows there: the anchor, at the cost the search has always had.

Needs the bench build (bash scripts/build.sh bench). The stand-ins play the mail server: the
administration port (for the backup the restores restore), the management script, pidof and
the archiver."""
import pathlib, shutil, statistics, subprocess, sys, tempfile, time

from mail_bench_support import count_arg, program, require_bench_build, stand_in_server, stand_ins

USAGE = "[small] [large] [runs]"
other_file_system = pathlib.Path("/dev/shm")

small = count_arg(1, 100, 1, USAGE)
large = count_arg(2, 50000, 1, USAGE)
runs = count_arg(3, 15, 1, USAGE)
require_bench_build()


def make_store(base, domains):
    """A base directory whose Domains holds `domains` domain directories; d0 holds the account."""
    (base / "Accounts").mkdir(parents=True)
    for d in range(domains):
        (base / "Domains" / f"d{d}").mkdir(parents=True)
    account = base / "Domains" / "d0" / "u.macnt"
    account.mkdir()
    (account / "INBOX.mbox").write_bytes(b"From <a@example.com>(____-1) Wed Oct 19 10:05:00 2022\n"
                                         b"Subject: one\n\nthe one message\n")
    (account / "account.settings").write_text("{}\n")


def write_script(script, base):
    script.write_text(f"#!/bin/sh\nBASEFOLDER={base}\nexec {stand_ins / 'manage.sh'} \"$@\"\n")
    script.chmod(0o700)


def run_program(args, env, what):
    result = subprocess.run([program, *args], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{what} ended with status {result.returncode}:\n{result.stderr}")
    return result


with tempfile.TemporaryDirectory() as tmp, \
        tempfile.TemporaryDirectory(dir=other_file_system) as away:
    tmp, away = pathlib.Path(tmp), pathlib.Path(away)
    if tmp.stat().st_dev == away.stat().st_dev:
        sys.exit(f"{tmp} and {away} lie on one file system: the benchmark needs two")
    bases = {small: tmp / f"store{small}", large: tmp / f"store{large}"}
    for domains, base in bases.items():
        make_store(base, domains)
    script = tmp / "script"
    work = tmp / "work"
    work.mkdir()
    (tmp / "fixture").write_text("domain d0 Domains/d0\naccount d0 u macnt u.macnt\n")
    env = {"PATH": f"{stand_ins}:/usr/bin:/bin",
           "CG_STANDIN_PIDFILE": str(tmp / "cgserver.pid"),
           "CG_STANDIN_EVENTS": str(tmp / "events"),
           "KSFD_STANDIN_LOG": str(tmp / "ksfd.log"),
           "KSFD_STANDIN_STORE": str(tmp / "media")}
    with stand_in_server(tmp, tmp / "fixture", script):
        write_script(script, bases[small])
        backup = run_program(["-1", "-b", "d0/u.macnt", "-d", work, "-n", "arch", "-m", "media1", "-T", "t"],
                             env, "the backup")
        settings = {line.split(":", 2)[1]: line.split(":", 2)[2] for line in backup.stdout.splitlines()
                    if line.startswith("MODULE SETTING:")}
        given = f"user_mailbox_path:{settings['user_mailbox_path']},user_inboxes:{settings['user_inboxes']}"
        shutil.copy(work / "arch.snap", tmp / "arch.snap.keep")

        def restore(domains, parent):
            """One restore beside the store of `domains` domains into a new directory in `parent`:
            its seconds."""
            write_script(script, bases[domains])
            shutil.copy(tmp / "arch.snap.keep", work / "arch.snap")
            target = parent / "restored"
            target.mkdir()
            start = time.perf_counter()
            run_program(["-r", "arch", "-M", work / "arch.snap", "-d", target, "-m", "media1", "-T", "t",
                         "-e", given], env, "a restore")
            seconds = time.perf_counter() - start
            if not (target / "u.macnt" / "INBOX.mbox").exists():
                sys.exit("a restore ended 0 without the account in its directory")
            shutil.rmtree(target)
            return seconds

        places = {"another file system": away, "the store's file system": tmp}
        samples = {(place, domains): [] for place in places for domains in (small, large)}
        for _ in range(runs):
            for place, parent in places.items():
                for domains in (small, large):
                    samples[(place, domains)].append(restore(domains, parent))
    if (tmp / "events").exists():
        sys.exit("a restore into a separate directory stopped or started the server")

print(f"restore into a separate directory, median of {runs} interleaved runs (whole processes)")
for place in places:
    low = statistics.median(samples[(place, small)])
    high = statistics.median(samples[(place, large)])
    print(f"  work directory on {place}: {small} domains {low * 1000:.1f} ms, "
          f"{large} domains {high * 1000:.1f} ms, ratio {high / low:.2f}x")
