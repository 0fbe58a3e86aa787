#!/bin/bash
# Fetches the sources the build compiles in-tree, from Debian's packages only:
#   Lua 5.1.5   apt-get source lua5.1  (+ Debian's vararg stack fix, + our 5.0 compatibility patches)
#   GoogleTest  apt-get source googletest
#   LZMA SDK    the C sources Debian's lzma-dev installs under /usr/include/lzma
# Usage: fetch-sources.sh DEST   (idempotent; a stamp file records what was done)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dest="${1:?usage: fetch-sources.sh DEST}"
mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"

stamp="$dest/.stamp"
want="$(cat "$here/fetch-sources.sh" "$here"/patches/lua/*.patch | sha256sum | cut -c1-16)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

"$here/install-deps.sh"

dl="$dest/download"
mkdir -p "$dl"
(
  cd "$dl"
  if ! ls lua5.1_5.1.5*.orig.tar.gz >/dev/null 2>&1 || ! ls googletest_*.orig.tar.gz >/dev/null 2>&1; then
    apt-get source --download-only lua5.1 googletest >/dev/null 2>"$dl/apt.err" || {
      # the package lists may be stale on a machine that never ran apt-get update
      apt-get update -q >/dev/null && apt-get source --download-only lua5.1 googletest >/dev/null
    }
  fi
)

# Lua
rm -rf "$dest/lua" "$dest/lua-5.1.5" "$dest/lua-debian"
tar -C "$dest" -xzf "$dl"/lua5.1_5.1.5.orig.tar.gz
mv "$dest/lua-5.1.5" "$dest/lua"
mkdir -p "$dest/lua-debian"
tar -C "$dest/lua-debian" -xJf "$dl"/lua5.1_5.1.5-*.debian.tar.xz
(
  cd "$dest/lua"
  patch -s -p1 < "$dest/lua-debian/debian/patches/0004-Fix-stack-overflow-in-vararg-functions.patch"
  for p in "$here"/patches/lua/*.patch; do
    patch -s -p1 < "$p"
  done
)
rm -rf "$dest/lua-debian"

# GoogleTest
rm -rf "$dest/googletest" "$dest"/googletest-release-*
tar -C "$dest" -xzf "$dl"/googletest_*.orig.tar.gz
mv "$dest"/googletest-release-* "$dest/googletest"

# LZMA SDK (C sources installed by lzma-dev; copied so that xz's own headers
# in the same folder never end up on our include path)
rm -rf "$dest/lzma"
mkdir -p "$dest/lzma"
for f in LzmaDec.c LzmaDec.h LzmaEnc.c LzmaEnc.h LzFind.c LzFind.h LzHash.h Types.h 7zVersion.h; do
  cp "/usr/include/lzma/$f" "$dest/lzma/"
done

echo "$want" > "$stamp"
echo "fetch-sources: sources ready in $dest" >&2
