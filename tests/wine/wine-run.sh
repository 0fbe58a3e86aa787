#!/bin/bash
# Runs a Windows program under Wine for the tests: one shared 32-bit prefix
# (created once, under a lock), no debug output.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine-env.sh"
"$here/wine-prefix.sh" >&2
exec wine "$@"
