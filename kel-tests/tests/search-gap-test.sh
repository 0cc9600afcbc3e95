#!/usr/bin/env bash
# scripts/search-gap on snapshots the real generator writes: one row per phase
# and effort with the bound, both horizons and their gaps (the searched never
# above the optimiser's, neither below the bound), the median table; then
# scripts/search-plot draws the table as a PNG.
# Usage: search-gap-test.sh SCRIPTS-DIR BENCH GENERATOR   (exit 77: no gnuplot)
set -euo pipefail
scripts=$1 bench=$2 gen=$3
command -v gnuplot >/dev/null || { echo "gnuplot is not installed (scripts/bootstrap gnuplot-nox)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $1" >&2; exit 1; }

for family in halo permutation; do
  "$gen" --family "$family" --tiles 64 --phases 2 --transfers 60 --seed 3 --output "$work/$family-60-3.json" >/dev/null
done
"$scripts/search-gap" -b "$bench" -e "1 4" "$work/gaps.tsv" "$work/halo-60-3.json" "$work/permutation-60-3.json" \
  >"$work/table" || fail "search-gap did not succeed"
[ "$(head -1 "$work/gaps.tsv")" = "$(printf 'family\tsnapshot\tphase\teffort\tbound\toptimizer\tsearched\toptimizer_gap_pct\tsearched_gap_pct')" ] ||
  fail "unexpected header"
# Two families, two phases each, two efforts.
[ "$(tail -n +2 "$work/gaps.tsv" | wc -l)" = 8 ] || fail "not one row per phase and effort"
awk -F'\t' 'NR > 1 && !($5 > 0 && $7 <= $6 && $7 >= $5) { bad = 1 } END { exit bad }' "$work/gaps.tsv" ||
  fail "a row with the searched horizon above the optimiser's or below the bound"
for family in halo permutation; do
  [ "$(grep -c "^$family " "$work/table")" = 2 ] || fail "no median row per effort of $family"
done
"$scripts/search-plot" "$work/gaps.tsv" "$work/gaps.png" || fail "search-plot did not succeed"
[ "$(head -c 8 "$work/gaps.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG"
echo "search-gap: all checks passed"
