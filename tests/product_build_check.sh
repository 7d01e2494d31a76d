#!/usr/bin/env bash
# A product build holds no test machinery, whatever its installation root. Configured with the
# defaults (no test tree) for a root other than /opt/kestrune and built, it writes nothing under
# that root (no archiver stand-in over a real archiver) and none of its files holds a test
# seam's name. A test tree for the root /opt/kestrune is refused at configure time.
#   bash tests/product_build_check.sh [test tree build directory]
# Given a test tree's build directory (scripts/test.sh gives build/asan), it also checks that
# the seam names are found there, so the search itself is known to work.
set -euo pipefail
source="$(cd "$(dirname "$0")/.." && pwd)"
test_tree_build="${1:-}"
scratch="$(mktemp -d /tmp/ks-product-build.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
# Left uncreated: the build must not create it either.
root="$scratch/root"
log="$scratch/log"
failures=0
fail() { echo "product build check: $*" >&2; failures=$((failures + 1)); }
run_logged() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "product build check: failed: $*" >&2
    exit 1
  fi
}

# Unoptimised: quick to build, and no seam read can hide behind dead-code elimination.
run_logged cmake -S "$source" -B "$scratch/build" -G Ninja -DKS_BUILD_TESTS=OFF -DKS_INSTALL_ROOT="$root"
run_logged cmake --build "$scratch/build" -j "$(nproc)"

mail_program="$scratch/build/ks_module_communigate_pro_mail/ks_module_communigate_pro_mail"
[ -x "$mail_program" ] || fail "the mail program was not built: $mail_program"
if [ -e "$root" ]; then
  fail "the build wrote under its installation root $root:"
  find "$root" | sed 's/^/    /' >&2
fi

# Every program, library and object file of the build (ELF or ar archive).
binaries() {
  find "$1" -type f -print0 | while IFS= read -r -d '' file; do
    case "$(head -c 7 "$file" | od -An -c | tr -d ' \n')" in
      177ELF*|'!<arch>') printf '%s\n' "$file" ;;
    esac
  done
}
holding=$(binaries "$scratch/build" | while IFS= read -r file; do
  grep -aq KS_TEST_SEAM_ "$file" && printf '    %s\n' "${file#"$scratch/build/"}"
done || true)
[ -z "$holding" ] || fail "files of the product build hold a test seam's name:
$holding"

if [ -n "$test_tree_build" ]; then
  tree_program="$test_tree_build/ks_module_communigate_pro_mail/ks_module_communigate_pro_mail"
  grep -aq KS_TEST_SEAM_CG_STOP_GRACE_MS "$tree_program" ||
    fail "the search finds no seam name even in the test tree's mail program $tree_program"
fi

if cmake -S "$source" -B "$scratch/refused" -G Ninja -DKS_BUILD_TESTS=OFF -DKS_TEST_TREE=ON \
     -DKS_INSTALL_ROOT=/opt/kestrune/ >"$scratch/refused.log" 2>&1; then
  fail "a test tree for the root /opt/kestrune/ was configured instead of refused"
elif ! grep -q 'KS_TEST_TREE=ON with the installation root' "$scratch/refused.log"; then
  cat "$scratch/refused.log" >&2
  fail "configuring a test tree for /opt/kestrune/ failed for another reason than the refusal"
fi

if [ "$failures" -ne 0 ]; then
  echo "product build check: $failures failure(s)" >&2
  exit 1
fi
echo "product build check: passed (no stand-in under the root, no seam name in the binaries, test tree for /opt/kestrune refused)"
