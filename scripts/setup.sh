#!/usr/bin/env bash
# Installs the packages, builds the product (optimised, installation root /opt/kestrune) and
# runs the main job on an embedded default: a sample mail server stands in for the real one
# and a local archiver stand-in for ksfd (see scripts/demo.sh and the README).
# The builds' own output goes to build/setup.log, shown only when a build fails, so that the
# demonstration's steps stand out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
log="$PWD/build/setup.log"
: >"$log"
# One build, its output into the log; its first line, which names the installation root the
# build is for, is shown as well.
build_logged() {
  bash scripts/build.sh "$1" 2>&1 | {
    IFS= read -r first || true
    echo "$first (output in $log)"
    { echo "$first"; cat; } >>"$log"
  }
}
echo "Building the product and the demonstration (the whole set-up takes about 4 minutes on 4 cores);"
echo "the builds' output goes to $log (follow it with: tail -f $log)"
for variant in release demo; do
  if ! build_logged "$variant"; then
    cat "$log" >&2
    echo "setup: the $variant build failed; its output is above and in $log" >&2
    exit 1
  fi
done
bash scripts/demo.sh
