#!/bin/bash
# Decoding under Wine: the runtime's decoder inside kzbuild.exe (extract, the
# same code the runtime uses) against `xz --format=lzma -dc` (liblzma) on the
# same LZMA-alone stream, next to the native build. About 100 MB of mixed
# binary data (KZ_BENCH_MB overrides). Needs build/native and build/windows.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
NATIVE="${KZ_NATIVE_DIR:-$ROOT/build/native}"
WINDOWS="${KZ_WINDOWS_DIR:-$ROOT/build/windows}"
MB="${KZ_BENCH_MB:-100}"
source "$ROOT/tests/wine/wine-env.sh"

for f in "$NATIVE/kzbuild" "$NATIVE/bench/bench_lzma" "$WINDOWS/kzbuild.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench_lzma_wine: missing $f (build the native and windows presets)"; exit 1; }
done
command -v wine >/dev/null && command -v xz >/dev/null || { echo "bench_lzma_wine: needs wine and xz"; exit 1; }

DIR="$(mktemp -d /tmp/kz_bench_wine_XXXXXX)"
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"
"$NATIVE/bench/bench_lzma" --make-data data.bin "$MB"
python3 - <<'PY'
stub = bytearray(4096)
stub[0:2] = b"MZ"; stub[0x3C] = 0x40; stub[0x40:0x44] = b"PE\0\0"
open("stub.exe", "wb").write(stub)
open("main.lua", "w").write("Application.Exit(0)\r\n")
open("project.xml", "w").write(
    '<KZBuildProject MainScript="main.lua" Stub="stub.exe" Output="setup.exe"><ArchiveFiles>'
    '<File Id="main.lua" Source="main.lua"/><File Id="data" Source="data.bin" Compression="yes"/>'
    '</ArchiveFiles></KZBuildProject>')
PY
"$NATIVE/kzbuild" -q project.xml
# The same stream, cut out of the setup for xz.
read -r BASE OFFSET LENGTH < <("$NATIVE/kzbuild" inspect setup.exe | awk '
  /archive base/ { base = $NF } $1 == "data" && $2 != "marker" { print base, $3, $4 }')
tail -c +$((BASE + OFFSET + 1)) setup.exe | head -c "$LENGTH" > data.lzma

best() {  # best wall time of three runs of a command, in seconds
  local best=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N); "$@" >/dev/null 2>&1 || { echo -1; return; }; end=$(date +%s.%N)
    t=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
xz_decode() { xz --format=lzma -dc data.lzma > xz.out; }
wine "$WINDOWS/kzbuild.exe" --version >/dev/null 2>&1 || true  # warm the prefix
T_XZ=$(best xz_decode)
T_NATIVE=$(best "$NATIVE/kzbuild" extract setup.exe data native.out)
T_WINE=$(best wine "$WINDOWS/kzbuild.exe" extract setup.exe data wine.out)
T_WINE_START=$(best wine "$WINDOWS/kzbuild.exe" --version)
cmp -s native.out data.bin && cmp -s wine.out data.bin && cmp -s xz.out data.bin || { echo "bench_lzma_wine: OUTPUT DIFFERS"; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
printf 'bench_lzma_wine: %s MiB stream of %s bytes\n' "$MB" "$LENGTH"
printf '%-44s  ours %6.2f s  xz --format=lzma -dc %6.2f s  ratio %s  (goal >= 1.0)\n' \
  "decode to file, native (kzbuild extract)" "$T_NATIVE" "$T_XZ" "$(ratio "$T_XZ" "$T_NATIVE")"
printf '%-44s  ours %6.2f s  xz --format=lzma -dc %6.2f s  ratio %s  (goal >= 1.0)\n' \
  "decode to file, under Wine (kzbuild.exe)" "$T_WINE" "$T_XZ" "$(ratio "$T_XZ" "$T_WINE")"
printf '%-44s  %.2f s of it is starting Wine; without it ratio %s\n' "" "$T_WINE_START" \
  "$(ratio "$T_XZ" "$(awk -v a="$T_WINE" -v b="$T_WINE_START" 'BEGIN { printf "%.3f", a - b }')")"
