#!/usr/bin/env bash
# Installs the packages, builds the optimised variant and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
