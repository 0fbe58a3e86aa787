# The Wine environment of the builds and tests (sourced, not run): one shared
# 32-bit prefix under build/, no debug output, no Mono or Gecko installers.
_kz_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$_kz_root/build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset _kz_root
