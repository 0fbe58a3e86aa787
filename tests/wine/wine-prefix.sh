#!/bin/bash
# Creates the shared Wine prefix once: a 32-bit prefix with the X11 driver set
# to unmanaged windows (Xvfb has no window manager, and Wine would otherwise
# wait two seconds whenever a window is hidden). Safe to call concurrently.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine-env.sh"
[ -f "$WINEPREFIX/.kz-ready" ] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
[ -f "$WINEPREFIX/.kz-ready" ] && exit 0
echo "wine-prefix: creating $WINEPREFIX (once)" >&2
wineboot -i </dev/null >/dev/null 2>&1 || true
wineserver -w
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d Y /f </dev/null >/dev/null 2>&1
wineserver -w
touch "$WINEPREFIX/.kz-ready"
