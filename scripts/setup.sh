#!/usr/bin/env bash
# Installs the packages, builds the product (optimised, installation root /opt/kestrune) and
# runs the main job on an embedded default: a sample mail server stands in for the real one
# and a local archiver stand-in for ksfd (see scripts/demo.sh and the README).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
bash scripts/build.sh demo
bash scripts/demo.sh
