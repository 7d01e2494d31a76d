#!/usr/bin/env bash
# A product build holds no test machinery, whatever its installation root. The product build is
# the one `scripts/build.sh release` makes (its build type and its options, read from nowhere
# else), here for a root other than /opt/kestrune and into a build directory of its own:
#   - its targets are the mail program and what the program is built from, and none of them
#     comes from the test machinery (tools/, tests/, fuzz/, benchmarks/, a unit test's source,
#     a source named as test support: test_support, test_fixtures, a fake, mock or stand-in):
#     no stand-in, fake server, probe or test is even defined;
#   - it writes nothing under that root (no archiver stand-in over a real archiver);
#   - none of its files holds a test seam's name;
#   - `cmake --install` into a staging directory installs the program and the sample
#     configuration, and nothing else but the directory <root>/var/run.
# A test tree for the root /opt/kestrune is refused at configure time.
#   bash tests/product_build_check.sh [test tree build directory]
# The target rules are also applied to a test tree (configured only), where they must name the
# stand-ins, the probe and the tests, so the rules themselves are known to work. Given a test
# tree's build directory (scripts/test.sh gives build/asan), it also checks that the seam names
# are found there, for the same reason.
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

# The targets of a configured build that are not the product's, one per line with the reason,
# read from CMake's file API reply (the build directory must have been configured after
# ask_for_targets). A product target is the mail program or a target that the program is
# built from, and comes from none of the test machinery's directories or unit test sources.
ask_for_targets() {
  mkdir -p "$1/.cmake/api/v1/query" && : >"$1/.cmake/api/v1/query/codemodel-v2"
}
foreign_targets() {
  python3 - "$1" <<'PY'
import glob, json, os, sys

reply = os.path.join(sys.argv[1], ".cmake", "api", "v1", "reply")
index = sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]
with open(index) as f:
    codemodel = json.load(f)["reply"]["codemodel-v2"]["jsonFile"]
with open(os.path.join(reply, codemodel)) as f:
    configuration = json.load(f)["configurations"][0]
targets = {}
for entry in configuration["targets"]:
    with open(os.path.join(reply, entry["jsonFile"])) as f:
        targets[entry["id"]] = json.load(f)
program = [i for i, t in targets.items() if t["name"] == "ks_module_communigate_pro_mail"]
product = set()
pending = list(program)
while pending:
    current = pending.pop()
    if current in product:
        continue
    product.add(current)
    pending.extend(d["id"] for d in targets[current].get("dependencies", []))
test_dirs = ("tools", "tests", "fuzz", "benchmarks")
def from_tests(path):
    return path.split("/")[0] in test_dirs
# Words that name a source as test machinery (command_table_test_support.cc, test_fixtures.cc,
# storage/test_support.cc, a fake_server.cc, a cli_server_stand_in.cc). The test seams
# (platform/test_seams.cc) are the product's own: compiled into it, they keep nothing of a
# seam in a product build, which the seam-name search over the binaries checks.
test_words = {"test", "tests", "testing", "fixture", "fixtures", "fake", "fakes", "mock", "mocks",
              "standin", "standins"}
def test_source(path):
    stem = os.path.basename(path).split(".")[0].lower().replace("-", "_")
    if stem == "test_seams":
        return False
    words = stem.split("_")
    stand_in = any(a == "stand" and b == "in" for a, b in zip(words, words[1:]))
    return stand_in or bool(test_words & set(words))
for i, target in sorted(targets.items(), key=lambda item: item[1]["name"]):
    reasons = []
    if not program:
        reasons.append("no mail program target at all")
    elif i not in product:
        reasons.append("not part of the mail program")
    if from_tests(target["paths"]["source"]):
        reasons.append("defined in " + target["paths"]["source"] + "/")
    sources = [s["path"] for s in target.get("sources", [])]
    test_sources = [s for s in sources if not os.path.isabs(s) and (from_tests(s) or test_source(s))]
    if test_sources:
        reasons.append("built from " + ", ".join(test_sources[:3]))
    if reasons:
        print("    %s (%s): %s" % (target["name"], target["type"], "; ".join(reasons)))
PY
}

# The release configuration as scripts/build.sh makes it (built before its targets are read:
# the script configures and builds in one run).
ask_for_targets "$scratch/build"
run_logged env KS_INSTALL_ROOT="$root" bash "$source/scripts/build.sh" release "$scratch/build"
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$scratch/build/CMakeCache.txt" ||
  fail "scripts/build.sh release did not configure the build type Release"
foreign=$(foreign_targets "$scratch/build")
[ -z "$foreign" ] || fail "the product build defines targets that are not the product's:
$foreign"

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

# The install rules, staged: the program and the sample configuration, nothing else (no other
# file, link or directory beside the two and the directories that lead to them).
stage="$scratch/stage"
run_logged env DESTDIR="$stage" cmake --install "$scratch/build"
expected_install=$(printf '%s\n' "$stage$root/bin/ks_module_communigate_pro_mail" \
  "$stage$root/etc/ks_module_communigate_pro_mail.conf.sample" | sort)
installed_files=$(find "$stage" ! -type d | sort)
[ "$installed_files" = "$expected_install" ] || fail "cmake --install installs other files than the program and \
the sample configuration:
$(diff <(printf '%s\n' "$expected_install") <(printf '%s\n' "$installed_files") | sed -n 's/^> /    /p')"
# Beside those, <root>/var/run, which holds the program's run directory.
expected_dirs=$(for file in $expected_install "$stage$root/var/run/."; do
  dir=$(dirname "$file")
  while [ "$dir" != "$(dirname "$stage")" ]; do printf '%s\n' "$dir"; dir=$(dirname "$dir"); done
done | sort -u)
installed_dirs=$(find "$stage" -type d | sort)
[ "$installed_dirs" = "$expected_dirs" ] || fail "cmake --install makes other directories than those of the \
program, the sample configuration and var/run:
$(diff <(printf '%s\n' "$expected_dirs") <(printf '%s\n' "$installed_dirs") | sed -n 's/^> /    /p')"
[ -x "$stage$root/bin/ks_module_communigate_pro_mail" ] || fail "the installed program is not executable"
if [ -e "$root" ]; then
  fail "the installation wrote under the root $root itself, not under the staging directory"
fi

# The target rules on a test tree (configured, not built): they must name what a test tree
# adds, or they could pass a product build without looking.
ask_for_targets "$scratch/tree"
run_logged cmake -S "$source" -B "$scratch/tree" -G Ninja -DKS_BUILD_TESTS=ON -DKS_TEST_TREE=ON \
  -DKS_INSTALL_ROOT="$scratch/tree-root"
tree_foreign=$(foreign_targets "$scratch/tree")
for known in ksfd_standin cli_server ks_module_probe ks_e2e_tests ks_modules_common_tests; do
  grep -q "^    $known (" <<<"$tree_foreign" ||
    fail "the target rules do not name the test tree's $known:
$tree_foreign"
done
# The source-name rule, shown on the test support libraries (not the program's anyway).
for known in "ks_test_fixtures built from ks_modules_common/utils/test_fixtures.cc" \
    "mailcli_command_table_test_support built from MailCLI/command_table_test_support.cc"; do
  target=${known%% built from *} file=${known#* built from }
  grep -q "^    $target (.*built from .*$file" <<<"$tree_foreign" ||
    fail "the source-name rule does not name $file in the test tree's $target:
$tree_foreign"
done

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
echo "product build check: passed (only the program's targets, no stand-in under the root, no seam name in the binaries, only the program, the sample configuration and var/run installed, test tree for /opt/kestrune refused)"
