"""What the mail program's whole-process benchmarks share: the programs of the bench build
(bash scripts/build.sh bench), the counts of their command lines, and the administration port
stand-in with the program's configuration file naming it."""
import contextlib, pathlib, subprocess, sys, time

root = pathlib.Path(__file__).resolve().parent.parent
build = root / "build" / "bench"
program = build / "ks_module_communigate_pro_mail" / "ks_module_communigate_pro_mail"
server = build / "tools" / "cli_server"
stand_ins = root / "tools" / "mail_server"


def count_arg(index, default, least, usage, kind=int):
    """Command-line argument `index` as a `kind` of at least `least`, or `default` when it is
    not given; anything else ends the run with the words of the command line, `usage`."""
    if len(sys.argv) <= index:
        return default
    try:
        value = kind(sys.argv[index])
    except ValueError:
        value = least - 1
    if value < least:
        sys.exit(f"usage: {sys.argv[0]} {usage}: '{sys.argv[index]}' must be a number of at least {least}")
    return value


def require_bench_build():
    for needed in (program, server):
        if not needed.exists():
            sys.exit(f"{needed} is missing: run bash scripts/build.sh bench first")


@contextlib.contextmanager
def stand_in_server(tmp, fixture, script):
    """The administration port stand-in serving the fixture file `fixture` (its port file in
    the directory `tmp`), with the program's configuration naming it and the management script
    `script`, for the time of the block."""
    port_file = tmp / "port"
    srv = subprocess.Popen([server, "--port-file", port_file, "--fixture", fixture, "--watchdog-ms", "600000"])
    try:
        deadline = time.monotonic() + 30
        while not port_file.exists():
            if srv.poll() is not None:
                sys.exit(f"the stand-in server ended with status {srv.returncode}")
            if time.monotonic() > deadline:
                sys.exit("gave up waiting for the stand-in server")
            time.sleep(0.01)
        etc = build / "root" / "etc"
        etc.mkdir(parents=True, exist_ok=True)
        (etc / "ks_module_communigate_pro_mail.conf").write_text(
            f"CG_server_address: 127.0.0.1\nCG_server_port: {int(port_file.read_text())}\nadmin_login: a\n"
            f"admin_password: b\ncommunigate_management_script: {script}\n")
        yield
    finally:
        srv.terminate()
        srv.wait()
