#!/usr/bin/env bash
# Fetches the pinned font packages with npm, checks them against the recorded
# SHA-512 sums and turns the web fonts into the TrueType/OpenType files we embed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/.cache/fonts"
sums="$top/assets/fonts/packages.sha512"
mkdir -p "$out/pkg"
[ -f "$out/Inter-Medium.ttf" ] && [ -f "$out/Inter-Bold.ttf" ] && [ -f "$out/Inter-Regular.ttf" ] \
  && [ -f "$out/fa-solid-900.otf" ] && exit 0

fetch() { # package@version, tarball name
  local spec=$1 tgz=$2
  if [ ! -f "$out/pkg/$tgz" ]; then
    (cd "$out/pkg" && npm pack --silent "$spec" >/dev/null)
  fi
  local want got
  want=$(awk -v f="$tgz" '$2==f {print $1}' "$sums")
  got=$(sha512sum "$out/pkg/$tgz" | cut -d' ' -f1)
  if [ -n "$want" ] && [ "$want" != "$got" ]; then
    echo "fetch-fonts: checksum mismatch for $tgz" >&2; rm -f "$out/pkg/$tgz"; exit 1
  fi
  [ -n "$want" ] || echo "fetch-fonts: no recorded sum for $tgz: $got" >&2
}
fetch inter-ui@4.0.2 inter-ui-4.0.2.tgz
fetch @fortawesome/fontawesome-free@7.1.0 fortawesome-fontawesome-free-7.1.0.tgz

rm -rf "$out/x" && mkdir -p "$out/x/inter" "$out/x/fa"
tar -xzf "$out/pkg/inter-ui-4.0.2.tgz" -C "$out/x/inter"
tar -xzf "$out/pkg/fortawesome-fontawesome-free-7.1.0.tgz" -C "$out/x/fa"
for face in Medium Bold Regular; do
  cp "$out/x/inter/package/web/Inter-$face.woff2" "$out/"
  woff2_decompress "$out/Inter-$face.woff2" >/dev/null
done
cp "$out/x/fa/package/webfonts/fa-solid-900.woff2" "$out/"
woff2_decompress "$out/fa-solid-900.woff2" >/dev/null
# woff2_decompress names every output .ttf; the icon font carries CFF outlines.
mv "$out/fa-solid-900.ttf" "$out/fa-solid-900.otf"
cp "$out/x/inter/package/LICENSE.txt" "$out/LICENSE-Inter.txt" 2>/dev/null || true
cp "$out/x/fa/package/LICENSE.txt" "$out/LICENSE-FontAwesome.txt" 2>/dev/null || true
