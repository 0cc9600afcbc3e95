#!/usr/bin/env bash
# scripts/corpus against a stub benchmark that writes a results document,
# prints one phase line per phase of its snapshot and fails on a snapshot that
# asks it to: names of the results, options passed through, the summary and
# the exit status, the output directory inside the corpus, and usage errors.
# Usage: corpus-test.sh SCRIPT   (exit 77: GNU parallel is not installed)
set -euo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
command -v parallel >/dev/null || { echo "GNU parallel is not installed (scripts/bootstrap parallel)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # DESCRIPTION COMMAND...
  local what=$1; shift
  if ! "$@"; then echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

cat >"$work/stub" <<'STUB'
#!/usr/bin/env bash
snapshot=$1; shift
args=("$@") out=""
while [ $# -gt 0 ]; do [ "$1" = --export-json ] && out=$2; shift; done
printf '%s\n' "${args[@]}" >"$out.args"
if grep -q '"fail"' "$snapshot"; then
  printf '{"exitStatus": 1}\n' >"$out"
  printf 'Error: parse %s\n\nCaused by:\n    expected value\n' "$snapshot" >&2
  exit 1
fi
echo "snapshot=$snapshot tiles=4"
for phase in $(grep -o '"phase": [0-9]*' "$snapshot" | cut -d' ' -f2); do
  echo "phase=$phase transfers=1 invariants=PASS"
done
printf '{"format": "exchange_schedule_bench.results"}\n' >"$out"
echo "totalMs=1.000"
STUB
chmod +x "$work/stub"
export KEL_BENCH="$work/stub"

mkdir -p "$work/corpus/a/b"
echo '{"phases": [{"phase": 1}, {"phase": 2}]}' >"$work/corpus/a/x.json"
echo '{"phases": [{"phase": 7}]}' >"$work/corpus/a/b/y.json"
echo '{"fail": true}' >"$work/corpus/z.json"
echo 'not a snapshot' >"$work/corpus/notes.txt"

# A failing snapshot: named with the first line of its error, status 1.
status=0
"$script" "$work/corpus" --jobs 2 --out "$work/out" -- --iterations 3 --label "two words" >"$work/summary" 2>"$work/err" ||
  status=$?
check "status 1 on a failure" [ "$status" = 1 ]
check "summary with a failure" diff -u - "$work/summary" <<EXPECTED
corpus: 3 snapshots, 3 phases, --jobs 2; results in $work/out
FAIL z.json (exit status 1): Error: parse z.json
1 of 3 snapshots failed
EXPECTED
check "results named after the relative path" test -s "$work/out/a__x.json" -a -s "$work/out/a__b__y.json" -a -s "$work/out/z.json"
check "the snapshot named by its path under the corpus" grep -q '^snapshot=a/b/y.json ' "$work/out/logs/a__b__y.out"
check "options passed through as given" diff -u - "$work/out/a__b__y.json.args" <<EXPECTED
--export-json
$work/out/a__b__y.json
--iterations
3
--label
two words
EXPECTED

# A benchmark named by a relative path still runs from the corpus directory.
status=0
(cd "$work" && KEL_BENCH=./stub "$script" corpus --jobs 1 --out "$work/out" >"$work/summary" 2>"$work/err") || status=$?
check "a relative KEL_BENCH" [ "$status" = 1 ] || cat "$work/summary" "$work/err" >&2
check "every snapshot ran with a relative KEL_BENCH" grep -q "^corpus: 3 snapshots, 3 phases" "$work/summary"

# All passing, results inside the corpus, run twice: earlier results are
# replaced and never taken for snapshots.
rm "$work/corpus/z.json"
for run in 1 2; do
  status=0
  "$script" "$work/corpus" --jobs 1 --out "$work/corpus/results" >"$work/summary" 2>"$work/err" || status=$?
  check "status 0 when all pass (run $run)" [ "$status" = 0 ]
  check "summary when all pass (run $run)" diff -u - "$work/summary" <<EXPECTED
corpus: 2 snapshots, 3 phases, --jobs 1; results in $work/corpus/results
all PASS
EXPECTED
done
check "the second run kept no stale result" test ! -e "$work/corpus/results/z.json"

# Usage errors and unusable directories: status 2 with a message.
mkdir -p "$work/empty" "$work/foreign"
echo keep >"$work/foreign/data.txt"
for args in "" "--jobs 0 $work/corpus" "$work/corpus --bogus" "$work/missing" "$work/empty --out $work/out2" \
  "$work/corpus --out $work/foreign"; do
  status=0
  # shellcheck disable=SC2086
  "$script" $args >"$work/summary" 2>"$work/err" || status=$?
  check "status 2 for '$args'" [ "$status" = 2 ]
  check "a message for '$args'" test -s "$work/err"
done
check "a foreign output directory is left alone" test -s "$work/foreign/data.txt"

[ "$failures" = 0 ] || exit 1
echo "corpus script: all checks passed"
