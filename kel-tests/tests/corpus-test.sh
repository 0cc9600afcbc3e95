#!/usr/bin/env bash
# scripts/corpus against a stub benchmark that writes a results document,
# prints one phase line per phase of its snapshot and fails on a snapshot that
# asks it to: names of the results, options passed through, the summary and
# the exit status, the output directory inside the corpus, and usage errors.
# Usage: corpus-test.sh SCRIPT [BENCH]   (BENCH: the real benchmark, for its
# usage errors; exit 77: GNU parallel is not installed)
set -euo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
real_bench=${2:-}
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
while [ $# -gt 0 ]; do
  case "$1" in
    --export-json) out=$2; shift ;;
    --bogus) printf "error: unexpected argument '--bogus'\n\nUsage: kel-tests SNAPSHOT [OPTIONS]\n" >&2; exit 2 ;;
    --zero) echo "Error: --iterations must be nonzero" >&2; exit 1 ;;
    --help) echo "help text"; exit 0 ;;
  esac
  shift
done
if [ ! -f "$snapshot" ]; then
  printf 'Error: open %s\n\nCaused by:\n    No such file or directory (os error 2)\n' "$snapshot" >&2
  exit 1
fi
printf '%s\n' "${args[@]}" >"$out.args"
if grep -q '"fail"' "$snapshot"; then
  printf '{"exitStatus": 1}\n' >"$out"
  printf 'Error: parse %s\n\nCaused by:\n    0: expected value\n    1: at line 1\n' "$snapshot" >&2
  exit 1
fi
echo "snapshot=$snapshot tiles=4"
echo "cwd=$PWD"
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
FAIL z.json (exit status 1): Error: parse z.json: expected value: at line 1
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

# Over machines: GNU parallel's ssh replaced by a stand-in that runs the
# command in a directory of its own per machine (its home), so the benchmark,
# the snapshots, the results and the logs really travel over rsync.
cat >"$work/ssh" <<STANDIN
#!/usr/bin/env bash
while [ \$# -gt 0 ]; do case "\$1" in -l | -p | -o | -i) shift 2 ;; -*) shift ;; *) break ;; esac; done
host=\$1; shift
[ "\${1:-}" != -- ] || shift
export HOME="$work/machines/\$host"
mkdir -p "\$HOME" && cd "\$HOME" && exec bash -c "\$*"
STANDIN
chmod +x "$work/ssh"
printf '2/machine-a\n1/machine-b\n' >"$work/logins"
if command -v rsync >/dev/null; then
  status=0
  PARALLEL_SSH="$work/ssh" "$script" "$work/corpus" --sshloginfile "$work/logins" --out "$work/remote-out" \
    -- --iterations 3 --label "two words" >"$work/summary" 2>"$work/err" || status=$?
  check "status 1 on a failure over machines" [ "$status" = 1 ] || cat "$work/err" >&2
  check "summary over machines" diff -u - "$work/summary" <<EXPECTED
corpus: 3 snapshots, 3 phases, --jobs each machine's cores on the machines of $work/logins; results in $work/remote-out
FAIL z.json (exit status 1): Error: parse z.json: expected value: at line 1
1 of 3 snapshots failed
EXPECTED
  for name in a__x a__b__y z; do
    check "$name returned as on one machine" test -s "$work/remote-out/$name.json" -a -e "$work/remote-out/logs/$name.out" \
      -a -e "$work/remote-out/logs/$name.err" -a -s "$work/remote-out/logs/$name.status"
  done
  check "the stub ran on a machine, from the corpus copy" grep -q "^cwd=$work/machines/machine-[ab]/" "$work/remote-out/logs/a__b__y.out"
  check "the snapshot named by its path under the corpus there" grep -q '^snapshot=a/b/y.json ' "$work/remote-out/logs/a__b__y.out"
  check "the failure's log came back" grep -q '^Error: parse z.json' "$work/remote-out/logs/z.err"
  check "nothing is left on the machines" test -z "$(find "$work/machines" -type f)"
  check "nothing else in the results" diff -u - <(cd "$work/remote-out" && find . -type f | sort) <<EXPECTED
./.written-by-scripts-corpus
./a__b__y.json
./a__x.json
./logs/a__b__y.err
./logs/a__b__y.out
./logs/a__b__y.status
./logs/a__x.err
./logs/a__x.out
./logs/a__x.status
./logs/snapshots
./logs/z.err
./logs/z.out
./logs/z.status
./z.json
EXPECTED
else
  echo "rsync is not installed: runs over machines untested"
fi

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

# Usage errors and unusable directories: status 2, the message that says
# why, nothing run and nothing written.
mkdir -p "$work/empty" "$work/foreign"
echo keep >"$work/foreign/data.txt"
echo file >"$work/a-file"
rm -rf "$work/out" "$work/corpus/results"
while IFS='|' read -r args message; do
  status=0
  # shellcheck disable=SC2086
  "$script" $args >"$work/summary" 2>"$work/err" || status=$?
  check "status 2 for '$args'" [ "$status" = 2 ]
  check "'$message' for '$args'" grep -qF -- "$message" "$work/err" || cat "$work/err" >&2
  check "no summary for '$args'" test ! -s "$work/summary"
done <<CASES
|DIR is missing
--jobs 0 $work/corpus|--jobs needs a whole number from 1 to 9999, not '0'
$work/corpus --bogus|unknown option --bogus
$work/corpus --out|--out needs a value
$work/corpus --jobs|--jobs needs a value
$work/corpus --out --jobs 2|--out needs a value
$work/corpus --sshloginfile|--sshloginfile needs a value
$work/corpus --sshloginfile $work/no-such-file|--sshloginfile $work/no-such-file is not a readable file
$work/corpus $work/empty|one DIR only
$work/missing|$work/missing is not a directory
$work/empty --out $work/out|no snapshots (*.json) under $work/empty
$work/corpus --out $work/foreign|$work/foreign holds files this script did not write
$work/corpus --out $work/a-file|--out $work/a-file is a file, not a directory
$work/corpus --out $work/out -- --bogus|the benchmark rejects the options after --: error: unexpected argument '--bogus'
$work/corpus --out $work/out -- --iterations 2 --zero|every run would fail with the options after --: Error: --iterations must be nonzero
$work/corpus --out $work/out -- --help|the benchmark runs no snapshot
CASES
check "a foreign output directory is left alone" test -s "$work/foreign/data.txt"
check "a file given as --out is left alone" grep -qx file "$work/a-file"
check "an empty corpus or rejected options leave no output directory" test ! -e "$work/out"
check "no run took place" test -z "$(find "$work" -name '*.args')"

# --help: the full usage on standard output.
status=0
"$script" --help >"$work/summary" 2>"$work/err" || status=$?
check "--help exits 0" [ "$status" = 0 ]
for option in --jobs --out --sshloginfile KEL_BENCH "Exit status"; do
  check "--help explains $option" grep -q -- "$option" "$work/summary"
done
check "--help writes no error" test ! -s "$work/err"

# The real benchmark rejects a misspelt option once, before any run.
if [ -n "$real_bench" ]; then
  status=0
  KEL_BENCH=$real_bench "$script" "$work/corpus" --out "$work/out" -- --iteration 3 >"$work/summary" 2>"$work/err" ||
    status=$?
  check "the real benchmark's usage error is the script's" [ "$status" = 2 ]
  check "the real benchmark's message is shown" grep -q "the benchmark rejects the options after --: error: .*--iteration" "$work/err" ||
    cat "$work/err" >&2
  check "nothing written after the real benchmark's usage error" test ! -e "$work/out"
fi

[ "$failures" = 0 ] || exit 1
echo "corpus script: all checks passed"
