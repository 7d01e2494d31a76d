#!/usr/bin/env bash
# Configures and builds one variant of the project.
#   scripts/build.sh release   optimised product build: no stand-ins, no test seams; installation
#                              root $KS_INSTALL_ROOT when set, else /opt/kestrune (given to CMake
#                              every time, so a root cached by an earlier configure never stays)
#   scripts/build.sh asan      debug build with AddressSanitizer and UBSan, tests on
#   scripts/build.sh ubsan     clang-14 debug build with UBSan alone (every finding fatal), tests on
#   scripts/build.sh fuzz      clang-14 build of the libFuzzer targets
#   scripts/build.sh bench     optimised build of the benchmarks
#   scripts/build.sh demo      optimised build for the demonstration run of scripts/demo.sh
# A second argument names another build directory (absolute, or relative to the source tree;
# default build/<variant>): the product-build check builds the release configuration there,
# exactly as this script makes it.
# The first line of output names the installation root the build is for, so that a build for
# another root than the installation's is seen before it is installed.
# Every variant but release is a test tree (KS_TEST_TREE): the stand-ins are built, the archiver
# stand-in into an installation root inside the build tree (never the real /opt), and the
# programs read the test seams.
set -euo pipefail
cd "$(dirname "$0")/.."
variant="${1:-release}"
dir="${2:-build/$variant}"
case "$dir" in
  /*) dir_path="$dir" ;;
  *) dir_path="$PWD/$dir" ;;
esac
case "$variant" in
  release | asan | ubsan | fuzz | bench | demo) ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
root="$dir_path/root"
if [ "$variant" = release ]; then
  root="${KS_INSTALL_ROOT:-/opt/kestrune}"
  case "$root" in
    /*) ;;
    *) echo "KS_INSTALL_ROOT must be an absolute path: $KS_INSTALL_ROOT" >&2; exit 2 ;;
  esac
fi
echo "Building $variant in $dir for the installation root $root"
test_tree=(-DKS_TEST_TREE=ON -DKS_INSTALL_ROOT="$root")
case "$variant" in
  release)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF \
      -DKS_TEST_TREE=OFF -DKS_INSTALL_ROOT="$root" ;;
  asan)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON "${test_tree[@]}" ;;
  ubsan)
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DKS_SANITIZE_UNDEFINED=ON "${test_tree[@]}" ;;
  fuzz)
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKS_BUILD_TESTS=OFF -DKS_BUILD_FUZZERS=ON "${test_tree[@]}" ;;
  bench)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF \
      -DKS_BUILD_BENCHMARKS=ON "${test_tree[@]}" ;;
  demo)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF "${test_tree[@]}" ;;
esac
cmake --build "$dir" -j "$(nproc)"
