#!/usr/bin/env bash
# scripts/perf-plot on a small table whose columns are found by name (an
# extra column sits before the times): it writes a PNG with and without
# broadcast rows, and rejects a table without the columns it needs.
# Usage: perf-plot-test.sh SCRIPT   (exit 77: gnuplot is not installed)
set -euo pipefail
script=$1
command -v gnuplot >/dev/null || { echo "gnuplot is not installed (scripts/bootstrap gnuplot-nox)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'family\ttiles\ttransfers\tdestinations\textra\tmedian_ms\n' >"$work/all.tsv"
printf 'permutation\t1472\t3000\t3000\t1\t150.5\npermutation\t1472\t1000\t1000\t1\t40.2\n' >>"$work/all.tsv"
printf 'broadcast\t1472\t1000\t130000\t1\t900.1\nbroadcast\t1472\t3000\t390000\t1\t3100.3\n' >>"$work/all.tsv"
grep -v broadcast "$work/all.tsv" >"$work/no-broadcast.tsv"
for table in all no-broadcast; do
  "$script" "$work/$table.tsv" "$work/$table.png"
  [ "$(head -c 8 "$work/$table.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    { echo "FAILED: $table.png is not a PNG" >&2; exit 1; }
done
printf 'family\ttransfers\tmedian_ms\npermutation\t1000\t40\n' >"$work/partial.tsv"
if "$script" "$work/partial.tsv" "$work/partial.png" 2>"$work/err"; then
  echo "FAILED: a table without destinations was accepted" >&2
  exit 1
fi
grep -q 'needs family, transfers, destinations and median_ms' "$work/err" ||
  { echo "FAILED: no message for a table without destinations" >&2; exit 1; }
echo "perf-plot: all checks passed"
