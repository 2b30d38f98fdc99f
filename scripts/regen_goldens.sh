#!/usr/bin/env bash
# Regenerates every golden value after a deliberate change of results, so that the change is
# this command and a review of `git diff` (docs/goldens.md says what each value is):
#   bash scripts/regen_goldens.sh
# It takes no arguments. In build/goldens (a host build, as the test command's host leg) it
#   1. builds everything;
#   2. runs the comparisons of the fast forms with their plain reference forms: the golden
#      values are recorded only from code that gives the plain forms' bits;
#   3. runs the tests labelled "golden" in record mode (COMPASS_WRITE_GOLDEN=1), each writing
#      what it produced over its checked-in value: the hashes (tests/algo/golden_values.h), the
#      replay's expected outputs (tests/tools/replay/data/*.expected), the daemon's capture and
#      transcript (tests/tools/sim/data/), the outputs shown in README.md and docs/*.md;
#   4. writes the fuzz seeds taken from them anew (fuzz/corpus/make_seeds.py);
#   5. builds again (the hashes are compiled in) and runs the whole host suite as usual;
#   6. lists what changed.
# On an unchanged tree nothing changes. Exits non-zero if any step fails; what it wrote stays
# for inspection. `bash scripts/test.sh` then checks the new values on every leg. The builds use
# every processor, or COMPASS_JOBS of them when that is set.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=setup.sh
source scripts/setup.sh
compass_setup || exit 1

dir=build/goldens
jobs=${COMPASS_JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p build

step() { echo "=== regen_goldens: $*"; }
die() { echo "regen_goldens: $*" >&2; exit 1; }

command -v python3 >/dev/null || die "python3 is needed for the fuzz seeds (apt-get install python3)"

build() {
  cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1 || {
    grep -E "error|Error" "$dir.build.log" | head -40
    die "the build failed (all of it in $dir.build.log)"
  }
}

step "configure and build ($dir)"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$dir.configure.log" 2>&1 || {
  tail -40 "$dir.configure.log"
  die "the configuration failed"
}
build
# The daemon's capture needs the daemon, which a host without Android's log library lacks.
[ -x "$dir/service/compassd" ] || die "compassd was not built: its capture cannot be recorded"

step "the fast forms against their plain reference forms"
for t in tests/calib/calib_plain_forms_tests tests/algo/algo_shortcut_tests; do
  "$dir/$t" --gtest_brief=1 >"$dir.plain.log" 2>&1 || {
    tail -40 "$dir.plain.log"
    die "$t: the fast forms no longer give the plain forms' bits; nothing was recorded"
  }
done

step "record (COMPASS_WRITE_GOLDEN=1 ctest -L golden)"
# One at a time: two tests may write sections of the same file.
COMPASS_WRITE_GOLDEN=1 ctest --test-dir "$dir" -L golden --no-tests=error -V --timeout 300 \
  >"$dir.record.log" 2>&1 || {
  grep -E "check_docs|Failure|\(Failed\)|tests passed" "$dir.record.log" | head -60
  die "recording failed (all of it in $dir.record.log)"
}
grep -E "^[0-9]+: check_docs: recorded" "$dir.record.log" | sed 's/^[0-9]*: /  /'

step "fuzz seeds (fuzz/corpus/make_seeds.py)"
python3 fuzz/corpus/make_seeds.py || die "make_seeds.py failed"

step "build again and check (ctest)"
build
(cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 300) >"$dir.ctest.log" 2>&1 || {
  grep -B2 -A30 -E "\*\*\*Failed|\(Failed\)|Exception|Timeout" "$dir.ctest.log" | head -120
  die "the suite fails on the recorded values (all of it in $dir.ctest.log)"
}
grep -E "tests passed" "$dir.ctest.log"

step "what changed"
goldens=(tests/algo/golden_values.h tests/tools/replay/data tests/tools/sim/data fuzz/corpus
         README.md docs)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  if git diff --quiet -- "${goldens[@]}"; then
    echo "no golden value differs from the index"
  else
    git diff --stat -- "${goldens[@]}"
    echo "review them with: git diff -- ${goldens[*]}"
  fi
fi
