#!/usr/bin/env bash
# Start-up cost of a module program, which the client agent starts once per step: the
# probe answering help, version and a capability query, in one hyperfine run beside
# /bin/true as the anchor. On a busy machine the load drifts between commands, so the run
# is repeated in rounds; each ratio is taken within its round and the median over the
# rounds is printed, with the median time of each command.
#   bash benchmarks/startup_bench.sh [probe program] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
probe="${1:-$root/build/bench/tests/e2e/probe/ks_module_probe}"
rounds="${2:-5}"
if [ ! -x "$probe" ]; then bash "$root/scripts/build.sh" bench; fi
reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
for round in $(seq "$rounds"); do
  hyperfine -N --warmup 20 --runs 200 --export-json "$reports/$round.json" \
    -n anchor /bin/true \
    -n help "$probe -h" \
    -n version "$probe -V" \
    -n query "$probe -1" >/dev/null 2>&1 || { echo "hyperfine failed" >&2; exit 1; }
done
python3 - "$reports" <<'PY'
import json, pathlib, statistics, sys
rounds = [{r["command"]: r["median"] for r in json.load(open(p))["results"]}
          for p in sorted(pathlib.Path(sys.argv[1]).glob("*.json"))]
for name in ("anchor", "help", "version", "query"):
    median = statistics.median(r[name] for r in rounds)
    ratio = statistics.median(r[name] / r["anchor"] for r in rounds)
    print(f"{name:8s} median {median * 1000:7.3f} ms  ratio {ratio:6.2f}")
PY
