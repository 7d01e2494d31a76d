#!/usr/bin/env bash
# The product-build check must fail on each plant below, each made in a scratch copy of the
# source tree (nothing here touches the tree itself):
#   outside       a stand-in program defined outside the test-tree switch (the road the check
#                 was made for: shows that a plant is seen at all)
#   release-only  a stand-in program defined only for CMAKE_BUILD_TYPE=Release, the build type of
#                 `scripts/build.sh release`
#   release-flags `scripts/build.sh release` configured with the benchmarks on (they define the
#                 administration port stand-in)
#   fixtures      the unit tests' fixtures (utils/test_fixtures.cc) compiled into the framework
#                 library that the program links
# A plant counts as seen only when the check fails naming it (a check that fails for another
# reason sees nothing). Not run by scripts/test.sh: each plant makes a release build of its own
# (about two minutes for the four with a warm compiler cache, far longer with a cold one).
# Run it after changing tests/product_build_check.sh or scripts/build.sh:
#   source /work/wt/ccache-env.sh   # when the shared compiler cache is there
#   bash tests/product_build_check_plants.sh [plant ...]     (default: every plant)
set -euo pipefail
source="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d /tmp/ks-product-plants.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

plant() {
  local name=$1 tree=$2
  case "$name" in
    outside)
      printf '%s\n' 'add_executable(planted_server tools/cli_server_main.cc tools/cli_server.cc)' \
        'target_include_directories(planted_server PRIVATE ${PROJECT_SOURCE_DIR})' >>"$tree/CMakeLists.txt"
      ;;
    release-only)
      python3 - "$tree/CMakeLists.txt" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
text = text.replace("add_subdirectory(ks_module_communigate_pro_mail)\n", """add_subdirectory(ks_module_communigate_pro_mail)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_executable(planted_server tools/cli_server_main.cc tools/cli_server.cc)
  target_include_directories(planted_server PRIVATE ${PROJECT_SOURCE_DIR})
endif()
""", 1)
open(path, "w").write(text)
PY
      ;;
    release-flags)
      sed -i 's|-DKS_TEST_TREE=OFF -DKS_INSTALL_ROOT=|-DKS_TEST_TREE=OFF -DKS_BUILD_BENCHMARKS=ON -DKS_INSTALL_ROOT=|' \
        "$tree/scripts/build.sh"
      grep -q KS_BUILD_BENCHMARKS=ON "$tree/scripts/build.sh"
      ;;
    fixtures)
      python3 - "$tree/ks_modules_common/CMakeLists.txt" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
text = text.replace("  utils/yaml_scalar.cc\n)", """  utils/yaml_scalar.cc
  utils/test_fixtures.cc
)
target_link_libraries(ks_modules_common PUBLIC LibArchive::LibArchive)""", 1)
open(path, "w").write(text)
PY
      ;;
    *) echo "unknown plant: $name" >&2; exit 2 ;;
  esac
}

# The start of the line of the check's report that shows the plant seen.
expected_report() {
  case "$1" in
    outside|release-only) echo '    planted_server (EXECUTABLE): not part of the mail program' ;;
    release-flags) echo '    tar_bench (EXECUTABLE): not part of the mail program; defined in benchmarks/' ;;
    fixtures) echo '    ks_modules_common (STATIC_LIBRARY): built from ks_modules_common/utils/test_fixtures.cc' ;;
  esac
}

plants=("$@")
[ ${#plants[@]} -gt 0 ] || plants=(outside release-only release-flags fixtures)
missed=0
for name in "${plants[@]}"; do
  tree="$scratch/$name"
  mkdir -p "$tree"
  git -C "$source" ls-files -z | (cd "$source" && xargs -0 cp --parents -t "$tree")
  plant "$name" "$tree"
  if bash "$tree/tests/product_build_check.sh" >"$scratch/$name.log" 2>&1; then
    echo "plant $name: MISSED, the product-build check passed" >&2
    missed=$((missed + 1))
  elif ! grep -q "^$(expected_report "$name")" "$scratch/$name.log"; then
    echo "plant $name: MISSED, the product-build check failed without a line starting
$(expected_report "$name")
its report:" >&2
    sed 's/^/  | /' "$scratch/$name.log" >&2
    missed=$((missed + 1))
  else
    echo "plant $name: seen"
  fi
  rm -rf "$tree"
done
[ "$missed" -eq 0 ] || { echo "$missed plant(s) missed" >&2; exit 1; }
