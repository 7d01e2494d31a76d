#!/bin/sh
# Stand-in for the actions of the mail server's management script, for tests only. A test
# writes its own management script (whose BASEFOLDER line it chooses) that ends with
#   exec <this file> "$@"
# so the module reads the test's base directory and runs these actions for "stop" and "start".
#
# Environment:
#   CG_STANDIN_EVENTS   file to which every call appends one event line: the action, then
#                       "present" or "absent" for CG_STANDIN_OBSERVE, then "running" or
#                       "stopped" for the fake server as the call found it
#   CG_STANDIN_PIDFILE  the fake server's pid file
#   CG_STANDIN_SERVER   the fake server program (its command name is CGServer)
#   CG_STANDIN_STOP     kill (default) | ignore | slow:N (kill after N seconds, then add the
#                       event line "stop finished" once the server has gone)
#   CG_STANDIN_START    ok (default) | fail | none (ends with status 0, starts nothing) |
#                       hang (never ends, starts nothing) |
#                       die (the server it starts ends after one second) |
#                       slow:N (starts the server after N seconds)
#   CG_STANDIN_OBSERVE  a path whose presence each event line records
action=$1

server_pid() {
  [ -n "$CG_STANDIN_PIDFILE" ] && [ -s "$CG_STANDIN_PIDFILE" ] || return 1
  pid=$(cat "$CG_STANDIN_PIDFILE")
  [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm")" = CGServer ] || return 1
  case "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" in Z|X|"") return 1 ;; esac
  echo "$pid"
}

observed=absent
if [ -n "$CG_STANDIN_OBSERVE" ] && [ -e "$CG_STANDIN_OBSERVE" ]; then observed=present; fi
state=stopped
if server_pid >/dev/null; then state=running; fi
[ -n "$CG_STANDIN_EVENTS" ] && echo "$action $observed $state" >>"$CG_STANDIN_EVENTS"

case "$action" in
  stop)
    mode=${CG_STANDIN_STOP:-kill}
    case "$mode" in
      ignore) exit 0 ;;
      slow:*) sleep "${mode#slow:}" ;;
    esac
    if pid=$(server_pid); then
      kill "$pid" 2>/dev/null
      i=0
      while server_pid >/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    fi
    case "$mode" in
      slow:*) [ -n "$CG_STANDIN_EVENTS" ] && echo "stop finished" >>"$CG_STANDIN_EVENTS" ;;
    esac
    exit 0
    ;;
  start)
    lifetime=3600
    case "${CG_STANDIN_START:-ok}" in
      fail) exit 1 ;;
      none) exit 0 ;;
      hang) exec sleep 3600 ;;
      die) lifetime=1 ;;
      slow:*) sleep "${CG_STANDIN_START#slow:}" ;;
    esac
    "$CG_STANDIN_SERVER" "$lifetime" </dev/null >/dev/null 2>&1 &
    echo $! >"$CG_STANDIN_PIDFILE.partial" && mv "$CG_STANDIN_PIDFILE.partial" "$CG_STANDIN_PIDFILE"
    exit 0
    ;;
  *)
    echo "usage: $0 stop|start" >&2
    exit 2
    ;;
esac
