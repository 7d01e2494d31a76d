#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing and benchmarking need (the
# product build needs only the first group below).
# Skips apt entirely when everything is already present, so repeated runs are quick.
set -euo pipefail

PACKAGES=(
  # The product build (scripts/build.sh release) needs these only.
  cmake ninja-build g++ pkg-config
  libyaml-dev libarchive-dev libssl-dev libexpat1-dev libfmt-dev
  # Tests, the clang build and fuzzing.
  libgtest-dev libgmock-dev
  clang-14 libclang-rt-14-dev
  # Benchmarks.
  libbenchmark-dev rapidjson-dev libsimdjson-dev hyperfine
  # Tools of the tests, the demonstration and the benchmark harnesses.
  tar python3 procps time
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
