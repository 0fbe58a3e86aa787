#!/bin/bash
# A longer run of the XML document fuzzer than the test command's: parses
# arbitrary bytes, navigates and edits, and checks after every step that all
# element records are exact. KZ_XML_FUZZ_SECONDS sets the length (default
# 600). Builds the fuzz preset's target if needed; fails on any finding.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_TO_RUN="${KZ_XML_FUZZ_SECONDS:-600}"
FUZZ_DIR="${KZ_FUZZ_DIR:-$ROOT/build/fuzz}"
cd "$ROOT"
if [ "$FUZZ_DIR" = "$ROOT/build/fuzz" ]; then
  cmake --preset fuzz >/dev/null
fi
cmake --build "$FUZZ_DIR" --target fuzz_xml_document -j "${KZ_JOBS:-2}" >/dev/null
FUZZER="$FUZZ_DIR/tests/fuzz/fuzz_xml_document"

WORK="$(mktemp -d /tmp/kz_xml_fuzz_XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/corpus"
cp "$ROOT"/tests/fuzz/corpus/xml_document/* "$WORK/corpus/"
echo "fuzz_xml_document: ${SECONDS_TO_RUN} s"
status=0
(cd "$WORK" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$FUZZER" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 corpus >"$WORK/log" 2>&1) || status=$?
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$WORK/log" || true
if [ "$status" -ne 0 ]; then
  tail -40 "$WORK/log"
  cp "$WORK"/crash-* "$WORK"/timeout-* "$WORK"/oom-* "$ROOT/build/" 2>/dev/null || true
  echo "fuzz_xml_document: FAILED (reproducer copied to build/)"
  exit 1
fi
echo "fuzz_xml_document: clean"
