#!/usr/bin/env bash
# The main job on an embedded default, for a machine without a mail server or the product's
# archiver: a generated sample mail server (stand-ins for its administration port and its
# management script, a local archiver stand-in), then the mail program itself lists the
# accounts, backs one up with per-message stubs, and restores one chosen message through a
# granular restore into a fresh directory.
#   bash scripts/demo.sh            (after: bash scripts/build.sh demo)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/demo"
program="$build/ks_module_communigate_pro_mail/ks_module_communigate_pro_mail"
demo="$(mktemp -d /tmp/kestrune-mail-demo.XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -s "$demo/cgserver.pid" ] && kill "$(cat "$demo/cgserver.pid")" 2>/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT

step() { printf '\n==== %s\n' "$*"; }
# The program's log lines go to standard error; they are shown indented after its output.
run() {
  local status=0
  "$@" 2>"$demo/stderr" || status=$?
  sed 's/^/    log: /' "$demo/stderr"
  return "$status"
}

step "1. A sample mail server: two domains, five accounts, every storage format, 8-bit mail"
python3 "$root/tools/mail_server/sample_tree.py" "$demo/CommuniGate" "$demo/accounts.fixture"
# The mail server's management script (its base directory line, then the stand-in's stop and
# start), a stand-in server process named CGServer, and a pidof that sees only that process.
printf '#!/bin/sh\nBASEFOLDER=%s\nexec %s "$@"\n' "$demo/CommuniGate" "$root/tools/mail_server/manage.sh" \
  >"$demo/CommuniGate.init"
chmod +x "$demo/CommuniGate.init"
mkdir -p "$demo/bin"
ln -s /bin/sleep "$demo/bin/CGServer"
export PATH="$root/tools/mail_server:$PATH" CG_STANDIN_PIDFILE="$demo/cgserver.pid" \
  CG_STANDIN_SERVER="$demo/bin/CGServer"
"$demo/CommuniGate.init" start
"$build/tools/cli_server" --port-file "$demo/port" --fixture "$demo/accounts.fixture" --watchdog-ms 600000 &
server_pid=$!
for _ in $(seq 100); do [ -s "$demo/port" ] && break; sleep 0.05; done
mkdir -p "$build/root/etc"
# It holds the administrator's password: readable by its owner only, as the README asks of
# operators, also when an earlier run left the file with another mode.
conf="$build/root/etc/ks_module_communigate_pro_mail.conf"
rm -f "$conf"
(umask 077 && cat >"$conf") <<CONF
CG_server_address: 127.0.0.1
CG_server_port: $(cat "$demo/port")
admin_login: postmaster
admin_password: demo-password
communigate_management_script: $demo/CommuniGate.init
CONF
(cd "$demo/CommuniGate" && find Domains -type f | sort | sed 's/^/    /')

export KSFD_STANDIN_STORE="$demo/archives" KSFD_STANDIN_LOG="$demo/ksfd.log"

step "2. Client check (-t) and the resource list (-L), as the backup agent asks for them"
run "$program" -t
echo "Client check passed (status 0): the management script names the base directory $demo/CommuniGate."
run "$program" -L

step "3. Full backup of example.com/alice.macnt with per-message stubs (-e file_slicing:t)"
mkdir -p "$demo/work"
run "$program" -1 -b example.com/alice.macnt -d "$demo/work" -n alice-full -m media1 -T task1 \
  -e file_slicing:t | tee "$demo/backup.out"
settings="$(sed -n 's/^MODULE SETTING:\([^:]*\):/\1:/p' "$demo/backup.out" | paste -sd, -)"
stub="$(grep '^alice.macnt/INBOX.mslc/.*\.kscp$' "$demo/backup.out" | sort | sed -n 2p)"
printf 'Stubs left in the live account after the backup: %s\n' \
  "$(find "$demo/CommuniGate" -name '*.kscp' | wc -l)"
# Remote mode: the archiver sends the archive to the media server (-m media1); the archiver
# stand-in plays the media servers with a local store, one directory each.
echo "The archive went to the archiver stand-in's store (the media server media1), beside the snapshot in the"
echo "work directory (both go with the demo's directory at its end):"
(cd "$demo" && find archives work -type f | sort | while read -r file; do
  printf '    %s (%s bytes)\n' "$demo/$file" "$(wc -c <"$file")"
done)

step "4. Granular restore of one message into a fresh directory: $stub"
mkdir -p "$demo/restored"
printf '%s\n' "$stub" >"$demo/granular.list"
run "$program" -r alice-full -M "$demo/work/alice-full.snap" -d "$demo/restored" -f "$demo/granular.list" \
  -m media1 -T task1 -e "$settings,without_deployment_restore:no"
echo "Restored files:"
(cd "$demo/restored" && find . -type f | sort | sed 's/^/    /')

step "5. The restored message beside the original (the delimiter's 0x01 bytes shown as ^A)"
restored="$demo/restored/$stub"
original="$demo/original.msg"
# The original message: from its delimiter line up to the next one in the live data file.
id="$(basename "$stub" | cut -d'|' -f1)"
awk -v id="$id" 'BEGIN{RS="\001\001\001"} NR>1 && $2==id {printf "\001\001\001%s", $0}' \
  "$demo/CommuniGate/Domains/example.com/alice.macnt/INBOX.mslc/data1" >"$original"
echo "--- original (live data file)"; sed 's/\x01/^A/g' "$original"
echo "--- restored ($stub)"; sed 's/\x01/^A/g' "$restored"
if cmp -s "$original" "$restored"; then
  echo "VERDICT: the restored message is byte-identical to the original ($(wc -c <"$restored") bytes)."
else
  echo "VERDICT: the restored message differs from the original."
  exit 1
fi
