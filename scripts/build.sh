#!/usr/bin/env bash
# Configures and builds one variant of the project.
#   scripts/build.sh release   optimised build, installation root /opt/kestrune
#   scripts/build.sh asan      debug build with AddressSanitizer and UBSan, tests on,
#                              installation root inside the build tree (never the real /opt)
#   scripts/build.sh ubsan     clang-14 debug build with UBSan alone (every finding fatal),
#                              tests on, installation root inside the build tree
#   scripts/build.sh fuzz      clang-14 build of the libFuzzer targets
#   scripts/build.sh bench     optimised build of the benchmarks
#   scripts/build.sh demo      optimised build with the stand-ins, installation root inside the
#                              build tree, for the demonstration run of scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
variant="${1:-release}"
dir="build/$variant"
case "$variant" in
  release)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF ;;
  asan)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON \
      -DKS_INSTALL_ROOT="$PWD/$dir/root" ;;
  ubsan)
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DKS_SANITIZE_UNDEFINED=ON -DKS_INSTALL_ROOT="$PWD/$dir/root" ;;
  fuzz)
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKS_BUILD_TESTS=OFF -DKS_BUILD_FUZZERS=ON -DKS_INSTALL_ROOT="$PWD/$dir/root" ;;
  bench)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF \
      -DKS_BUILD_BENCHMARKS=ON -DKS_INSTALL_ROOT="$PWD/$dir/root" ;;
  demo)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF \
      -DKS_INSTALL_ROOT="$PWD/$dir/root" ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
cmake --build "$dir" -j "$(nproc)"
