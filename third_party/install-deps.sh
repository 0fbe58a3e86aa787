#!/bin/bash
# Installs the Debian packages the build and the tests need. Skips apt
# entirely when everything is already present.
set -euo pipefail

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

PKGS=(
  cmake ninja-build git pkg-config xz-utils ca-certificates dpkg-dev
  g++ clang libclang-rt-14-dev
  mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386 xvfb xauth x11-apps imagemagick netpbm
  msitools wixl
  lzma-dev libpugixml-dev
  python3
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The Lua and GoogleTest sources come from Debian's source packages.
has_src=0
if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  has_src=1
fi

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] && [ $has_src -eq 1 ]; then
  exit 0
fi

echo "install-deps: installing: ${missing[*]:-(source entries only)}" >&2
export DEBIAN_FRONTEND=noninteractive
if [ $need_i386 -eq 1 ]; then
  dpkg --add-architecture i386
fi
if [ $has_src -eq 0 ]; then
  cat > /etc/apt/sources.list.d/kz-deb-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
apt-get update -q
if [ ${#missing[@]} -ne 0 ]; then
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
