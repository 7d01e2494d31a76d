#!/usr/bin/env bash
# The project's test command: installs what is missing, builds the sanitizer variant,
# runs every unit and whole-program test under ctest (each with a time limit), runs them
# once more built by clang with its undefined-behaviour checks, checks that a product build
# holds no test machinery, then builds the fuzz targets and runs each for a bounded number
# of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh asan
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" --timeout 300
bash scripts/build.sh ubsan
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/ubsan --output-on-failure -j "$(nproc)" --timeout 300
bash tests/product_build_check.sh build/asan
bash scripts/build.sh fuzz
ctest --test-dir build/fuzz --output-on-failure -j "$(nproc)" --timeout 600
