#!/usr/bin/env bash
# scripts/plot-phase on a trace the real benchmark writes: the first phase by
# default, another by --phase, a PNG each, and a message for a phase the trace
# does not hold; the port view with the critical chain for a phase of more
# than 64 tiles, the per-tile view by --tiles; --help; usage errors, and an
# --out into a missing folder, which must never reach the terminal.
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

# --help: the full usage on standard output, status 0.
"$script" --help >"$work/help" 2>"$work/err" || { echo "FAILED: --help did not succeed" >&2; exit 1; }
for word in "Usage: scripts/plot-phase TRACE" --phase --tiles --out --help "critical chain" "busy send ports"; do
  grep -qF -- "$word" "$work/help" || { echo "FAILED: --help does not mention $word" >&2; exit 1; }
done
[ ! -s "$work/err" ] || { echo "FAILED: --help wrote to standard error" >&2; exit 1; }

# Usage errors: status 2, a message naming the fault, no picture.
expect_usage_error() {  # FRAGMENT ARGS...
  local fragment=$1; shift
  local status=0
  "$script" "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 2 ] || { echo "FAILED: status $status, not 2, for: $*" >&2; exit 1; }
  grep -qF -- "$fragment" "$work/err" || { echo "FAILED: no '$fragment' for: $*" >&2; cat "$work/err" >&2; exit 1; }
  ! grep -q "unbound variable" "$work/err" || { echo "FAILED: bash error for: $*" >&2; exit 1; }
  [ ! -s "$work/out" ] || { echo "FAILED: standard output for: $*" >&2; exit 1; }
}
expect_usage_error "--phase needs a value" "$work/trace.json" --phase
expect_usage_error "--out needs a value" "$work/trace.json" --out
expect_usage_error "--tiles needs a value" "$work/trace.json" --tiles
expect_usage_error "--out needs a file name" "$work/trace.json" --out ""
expect_usage_error "--tiles wants A..B" "$work/trace.json" --tiles 5
expect_usage_error "--tiles 9..3 is empty" "$work/trace.json" --tiles 9..3
expect_usage_error "--phase wants a phase id" "$work/trace.json" --phase five
expect_usage_error "unknown option --colour" "$work/trace.json" --colour
expect_usage_error "no TRACE given" --phase 5
expect_usage_error "one TRACE only" "$work/trace.json" "$work/trace.json"

# --out into a missing folder: status 1, a message, nothing on the terminal.
status=0
"$script" "$work/trace.json" --out "$work/missing/p.png" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || { echo "FAILED: status $status for --out into a missing folder" >&2; exit 1; }
grep -q "no folder $work/missing" "$work/err" || { echo "FAILED: no message for a missing folder" >&2; exit 1; }
[ ! -s "$work/out" ] || { echo "FAILED: a picture went to standard output" >&2; exit 1; }
[ ! -e "$work/missing" ] || { echo "FAILED: the missing folder was made" >&2; exit 1; }

# A ring over 100 tiles, two laps of different lengths: more than 64 tiles
# get the port view, whose chain is the trace's; --tiles zooms to rows.
{
  printf '{"schema_version":3,"tile_count":100,"phases":[{"phase":3,"transfers":['
  for lap in 0 1; do
    for t in $(seq 0 99); do
      [ "$lap$t" = 00 ] || printf ','
      printf '{"source":%d,"source_addresses":[%d],"destinations":[{"tile":%d,"address":%d}],"words":%d,"width":"Word32"}' \
        "$t" $((lap * 65536)) $(((t + 1) % 100)) $((131072 + lap * 65536)) $((16 + (t * 37 + lap * 11) % 200))
    done
  done
  printf ']}]}\n'
} >"$work/ring.json"
"$bench" "$work/ring.json" --export-trace "$work/ring-trace.json" >/dev/null
links=$(grep -o '"name":"critical_chain","args":{"transfers":\[[0-9,]*\]' "$work/ring-trace.json" | grep -o '[0-9,]*\]$' |
  tr ',' '\n' | grep -c '[0-9]')
[ "$links" -ge 1 ] || { echo "FAILED: the ring's trace holds no critical chain" >&2; exit 1; }
"$script" "$work/ring-trace.json" 2>"$work/err"
is_png "$work/ring-trace-phase-3.png" || { echo "FAILED: no PNG of the ring" >&2; exit 1; }
grep -q "port view: 100 active tiles" "$work/err" || { echo "FAILED: not the port view" >&2; cat "$work/err" >&2; exit 1; }
grep -q "critical chain of $links transfers" "$work/err" || { echo "FAILED: not the trace's chain" >&2; exit 1; }
"$script" "$work/ring-trace.json" --tiles 10..20 2>"$work/err"
is_png "$work/ring-trace-phase-3-tiles-10-20.png" || { echo "FAILED: no PNG of tiles 10..20" >&2; exit 1; }
grep -q "per-tile view: tiles 10..20, 11 active" "$work/err" || { echo "FAILED: not the per-tile view" >&2; exit 1; }
echo "plot-phase: all checks passed"
