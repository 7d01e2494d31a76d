#!/usr/bin/env bash
# Installs the packages, builds the optimised variant and runs the main job (for now:
# the mail program's help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
# For now the main job is the mail program's help.
build/release/ks_module_communigate_pro_mail/ks_module_communigate_pro_mail -h
