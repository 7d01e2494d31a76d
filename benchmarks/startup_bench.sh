#!/usr/bin/env bash
# Start-up cost of a module program, which the client agent starts once per step: the
# probe answering help, version and a capability query, in one hyperfine run beside
# /bin/true as the anchor. Prints each median and its ratio to the anchor's.
#   bash benchmarks/startup_bench.sh [probe program]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
probe="${1:-$root/build/bench/tests/e2e/probe/ks_module_probe}"
if [ ! -x "$probe" ]; then bash "$root/scripts/build.sh" bench; fi
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
hyperfine -N --warmup 20 --runs 300 --export-json "$report" \
  -n anchor /bin/true \
  -n help "$probe -h" \
  -n version "$probe -V" \
  -n query "$probe -1" >/dev/null 2>&1 || { echo "hyperfine failed" >&2; exit 1; }
python3 - "$report" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
anchor = results["anchor"]["median"]
for name in ("anchor", "help", "version", "query"):
    median = results[name]["median"]
    print(f"{name:8s} median {median * 1000:7.3f} ms  ratio {median / anchor:6.2f}")
PY
