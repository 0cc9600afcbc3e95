#!/usr/bin/env bash
# scripts/plot-phase on a trace the real benchmark writes: the first phase by
# default, another by --phase, a PNG each, and a message for a phase the trace
# does not hold.
# Usage: plot-phase-test.sh SCRIPT BENCH   (exit 77: gnuplot is not installed)
set -euo pipefail
script=$1
bench=$2
command -v gnuplot >/dev/null || { echo "gnuplot is not installed (scripts/bootstrap gnuplot-nox)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Phase 5: a paired multicast (its partner holds) beside an ordinary send;
# phase 9: one point-to-point transfer.
cat >"$work/snap.json" <<'JSON'
{"schema_version":3,"tile_count":8,"phases":[
 {"phase":5,"transfers":[
  {"source":0,"source_addresses":[0],"destinations":[{"tile":2,"address":0},{"tile":3,"address":0}],"words":256,"width":"Paired64"},
  {"source":4,"source_addresses":[0],"destinations":[{"tile":5,"address":4096}],"words":64,"width":"Word32"}]},
 {"phase":9,"transfers":[{"source":6,"source_addresses":[0],"destinations":[{"tile":7,"address":0}],"words":16,"width":"Word32"}]}]}
JSON
"$bench" "$work/snap.json" --export-trace "$work/trace.json" >/dev/null
is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }

"$script" "$work/trace.json" 2>/dev/null
is_png "$work/trace-phase-5.png" || { echo "FAILED: no PNG of the first phase" >&2; exit 1; }
"$script" "$work/trace.json" --phase 9 --out "$work/nine.png" 2>/dev/null
is_png "$work/nine.png" || { echo "FAILED: no PNG of phase 9" >&2; exit 1; }
if "$script" "$work/trace.json" --phase 7 --out "$work/seven.png" 2>"$work/err"; then
  echo "FAILED: a phase missing from the trace was drawn" >&2
  exit 1
fi
grep -q "no phase 7 in" "$work/err" || { echo "FAILED: no message for a missing phase" >&2; exit 1; }
[ ! -e "$work/seven.png" ] || { echo "FAILED: a picture of a missing phase" >&2; exit 1; }
echo "plot-phase: all checks passed"
