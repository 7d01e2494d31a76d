#!/usr/bin/env bash
# Installs the packages, builds the optimised variant and runs the main job (for now:
# the framework's help, shown through the test-only probe module).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
# Until the mail module's main job exists, show the framework's help through the probe.
build/release/tests/e2e/probe/ks_module_probe -h
