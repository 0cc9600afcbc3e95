#!/usr/bin/env bash
# Every script answers --help with its usage on standard output (status 0),
# and a missing or unknown argument with a message and its usage on standard
# error (status 2), before it installs, builds or runs anything.
# Usage: script-usage-test.sh SCRIPTS-DIR
set -euo pipefail
scripts=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # DESCRIPTION COMMAND...
  local what=$1; shift
  if ! "$@"; then echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

# SCRIPT|a word its help must contain
while IFS='|' read -r script word; do
  status=0
  "$scripts/$script" --help >"$work/out" 2>"$work/err" || status=$?
  check "$script --help exits 0" [ "$status" = 0 ]
  check "$script --help starts with its usage" grep -q "^usage: scripts/$script" "$work/out"
  check "$script --help explains $word" grep -q -- "$word" "$work/out"
  check "$script --help writes no error" test ! -s "$work/err"
done <<'CASES'
bootstrap|PACKAGE
build|CMAKE-ARGUMENTS
corpus|--sshloginfile
fuzz|--time SECONDS
perf-plot|median_ms
perf-suite|--quick
run-example|BENCHMARK-OPTIONS
search-gap|EFFORTS
search-plot|searched_gap_pct
test|--sanitize
CASES

# ARGUMENTS|part of the message
while IFS='|' read -r args message; do
  status=0
  # shellcheck disable=SC2086
  $args >"$work/out" 2>"$work/err" </dev/null || status=$?
  check "'$args' exits 2" [ "$status" = 2 ]
  check "'$args' says '$message'" grep -qF -- "$message" "$work/err" || cat "$work/err" >&2
  check "'$args' shows its usage" grep -q "usage: scripts/" "$work/err"
  check "'$args' writes nothing on standard output" test ! -s "$work/out"
done <<CASES
$scripts/bootstrap --yes|unknown option --yes
$scripts/build|DIR is missing
$scripts/build --release|unknown option --release
$scripts/fuzz --runs|--runs needs a value
$scripts/fuzz --time|--time needs a value
$scripts/fuzz --time fuzz_phase_lowering|--time needs a whole number above 0, not 'fuzz_phase_lowering'
$scripts/fuzz --runs 10 --time 10|give one of --runs and --time, once
$scripts/fuzz --jobs 2|unknown option --jobs
$scripts/fuzz fuzz_everything|unknown target fuzz_everything
$scripts/perf-plot $work/results.tsv|usage: scripts/perf-plot RESULTS.tsv OUT.png
$scripts/perf-suite --out|--out needs a value
$scripts/perf-suite --out --quick|--out needs a value
$scripts/perf-suite --fast|unknown argument --fast
$scripts/corpus $work --jobs|--jobs needs a value
$scripts/search-gap $work/gaps.tsv|OUT.tsv and at least one SNAPSHOT are needed
$scripts/search-gap -e|-e needs a value
$scripts/search-gap -e 0 $work/gaps.tsv $work/snap.json|effort '0' is not a whole number above 0
$scripts/search-gap --fast $work/gaps.tsv $work/snap.json|unknown option --fast
$scripts/search-plot $work/gaps.tsv|usage: scripts/search-plot GAPS.tsv OUT.png
CASES

[ "$failures" = 0 ] || exit 1
echo "script usage: all checks passed"
