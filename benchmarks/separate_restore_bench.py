#!/usr/bin/env python3
"""A restore into a separate directory beside a store of few and of many domains: the mail
program's restore (-r) of a one-message account, timed as whole processes, the store sizes
interleaved run by run; the median of each and the ratio of the large store's to the small
one's.

    python3 benchmarks/separate_restore_bench.py [small] [large] [runs] [anchor]

Three work directories are timed: on another file system than the store (the store in the
temporary directory, the restore under /dev/shm); beside the store, on its file system; and on
a memory file system mounted on a directory beside the store (in a private mount namespace;
without the right to make one this setting is left out, and the output says so). None of them
is the live store, and none needs the domain directories opened to tell.

`anchor` names another build of the mail program (an older one, say), timed in the same runs,
interleaved with this one; its ratios follow, and the ratio of this program's time to the
anchor's at each size.

Needs the bench build (bash scripts/build.sh bench); an anchor needs its own, whose
configuration file this benchmark writes too. The stand-ins play the mail server: the
administration port (for the backup the restores restore), the management script, pidof and
the archiver."""
import os, pathlib, shutil, statistics, subprocess, sys, tempfile, time

from mail_bench_support import build, count_arg, program, require_bench_build, stand_in_server, stand_ins

USAGE = "[small] [large] [runs] [anchor]"
other_file_system = pathlib.Path("/dev/shm")
NAMESPACE_MARK = "KS_SEPARATE_RESTORE_BENCH_NAMESPACE"

small = count_arg(1, 100, 1, USAGE)
large = count_arg(2, 50000, 1, USAGE)
runs = count_arg(3, 15, 1, USAGE)
anchor = pathlib.Path(sys.argv[4]).resolve() if len(sys.argv) > 4 else None
require_bench_build()
if anchor is not None and not anchor.is_file():
    sys.exit(f"the anchor program {anchor} is missing")

# The mounted setting needs a mount namespace of its own: run again inside one when it can be made.
if NAMESPACE_MARK not in os.environ and shutil.which("unshare") and \
        subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True).returncode == 0:
    os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable, *sys.argv],
               {**os.environ, NAMESPACE_MARK: "1"})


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


def run_program(binary, args, env, what):
    result = subprocess.run([binary, *args], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{what} ended with status {result.returncode}:\n{result.stderr}")
    return result


def mount_memory_file_system(directory):
    """Mounts a memory file system on `directory`; the reason when it can't be."""
    if os.environ.get(NAMESPACE_MARK) != "1":
        return "no private mount namespace could be made here"
    result = subprocess.run(["mount", "-t", "tmpfs", "tmpfs", directory], capture_output=True, text=True)
    return None if result.returncode == 0 else f"mount -t tmpfs failed: {result.stderr.strip()}"


programs = {"this build": program}
if anchor is not None:
    programs["anchor"] = anchor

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
    mounted = tmp / "mounted"
    mounted.mkdir()
    places = {"another file system": away, "the store's file system": tmp}
    not_mounted = mount_memory_file_system(mounted)
    if not_mounted is None:
        places["a file system mounted beside the store"] = mounted
    (tmp / "fixture").write_text("domain d0 Domains/d0\naccount d0 u macnt u.macnt\n")
    env = {"PATH": f"{stand_ins}:/usr/bin:/bin",
           "CG_STANDIN_PIDFILE": str(tmp / "cgserver.pid"),
           "CG_STANDIN_EVENTS": str(tmp / "events"),
           "KSFD_STANDIN_LOG": str(tmp / "ksfd.log"),
           "KSFD_STANDIN_STORE": str(tmp / "media")}
    try:
        with stand_in_server(tmp, tmp / "fixture", script):
            # The anchor reads the same configuration from its own installation root.
            config = build / "root" / "etc" / "ks_module_communigate_pro_mail.conf"
            if anchor is not None:
                anchor_etc = anchor.parent.parent / "root" / "etc"
                anchor_etc.mkdir(parents=True, exist_ok=True)
                shutil.copy(config, anchor_etc / config.name)
            write_script(script, bases[small])
            backup = run_program(program, ["-1", "-b", "d0/u.macnt", "-d", work, "-n", "arch", "-m", "media1",
                                           "-T", "t"], env, "the backup")
            settings = {line.split(":", 2)[1]: line.split(":", 2)[2] for line in backup.stdout.splitlines()
                        if line.startswith("MODULE SETTING:")}
            given = f"user_mailbox_path:{settings['user_mailbox_path']},user_inboxes:{settings['user_inboxes']}"
            shutil.copy(work / "arch.snap", tmp / "arch.snap.keep")

            def restore(binary, domains, parent):
                """One restore by `binary` beside the store of `domains` domains into a new
                directory in `parent`: its seconds."""
                write_script(script, bases[domains])
                shutil.copy(tmp / "arch.snap.keep", work / "arch.snap")
                target = parent / "restored"
                target.mkdir()
                start = time.perf_counter()
                run_program(binary, ["-r", "arch", "-M", work / "arch.snap", "-d", target, "-m", "media1", "-T", "t",
                                     "-e", given], env, "a restore")
                seconds = time.perf_counter() - start
                if not (target / "u.macnt" / "INBOX.mbox").exists():
                    sys.exit("a restore ended 0 without the account in its directory")
                shutil.rmtree(target)
                return seconds

            samples = {(name, place, domains): [] for name in programs for place in places
                       for domains in (small, large)}
            for _ in range(runs):
                for place, parent in places.items():
                    for domains in (small, large):
                        for name, binary in programs.items():
                            samples[(name, place, domains)].append(restore(binary, domains, parent))
        if (tmp / "events").exists():
            sys.exit("a restore into a separate directory stopped or started the server")
    finally:
        if not_mounted is None:
            subprocess.run(["umount", mounted])

print(f"restore into a separate directory, median of {runs} interleaved runs (whole processes)")
for place in places:
    print(f"  work directory on {place}:")
    medians = {(name, domains): statistics.median(samples[(name, place, domains)])
               for name in programs for domains in (small, large)}
    for name in programs:
        low, high = medians[(name, small)], medians[(name, large)]
        print(f"    {name}: {small} domains {low * 1000:.1f} ms, {large} domains {high * 1000:.1f} ms, "
              f"ratio {high / low:.2f}x")
    if anchor is not None:
        print("    this build / anchor: " + ", ".join(
            f"{domains} domains {medians[('this build', domains)] / medians[('anchor', domains)]:.2f}x"
            for domains in (small, large)))
if not_mounted is not None:
    print(f"  work directory on a file system mounted beside the store: left out, {not_mounted}")
