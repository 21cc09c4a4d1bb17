#!/usr/bin/env bash
# Builds a small signed release for the demo: a Debian package "velmorin-demo" 1.0.99 that
# installs nothing but a note under /usr/share/doc/velmorin-demo, signed with the build's
# development update key (BUILD_DIR/update-key/minisign.key, made at configure time), and the
# latest.json that announces it. OUT_DIR gets latest.json, the package and its .minisig, all
# public; the secret key never leaves BUILD_DIR.
#
# demo/server.py --release-dir OUT_DIR then serves the manifest at
# /desktop/windows/latest.json and the package under /desktop/releases/.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: tools/make-demo-release.sh BUILD_DIR OUT_DIR" >&2
  exit 2
fi

build_dir=$1
out_dir=$2
version=1.0.99
package=velmorin-demo
file="velmorin_${version}_all.deb"
# The demo server's origin and the folder it serves release files from.
base_url=http://127.0.0.1:5173/desktop/releases
key="$build_dir/update-key/minisign.key"

for tool in dpkg-deb minisign base64; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make-demo-release: $tool is needed (apt-get install dpkg minisign coreutils)" >&2
    exit 1
  fi
done
if [ ! -f "$key" ]; then
  # Release builds compile in a deployment key and have no secret key here.
  echo "make-demo-release: no development key at $key; configure a development build first" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmorin-demo-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

root="$work/root"
mkdir -p "$root/DEBIAN" "$root/usr/share/doc/$package"
# A package of its own name, so that installing it never replaces an installed shell.
cat >"$root/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: all
Maintainer: Velmorin developers <dev@velmorin.invalid>
Section: doc
Priority: optional
Description: Velmorin demo update
 A stand-in release for the desktop shell's update demo. It installs only this
 package's note under /usr/share/doc/$package and can be removed at any time.
EOF
cat >"$root/usr/share/doc/$package/README" <<EOF
Velmorin demo update $version

This package was offered by the stand-in messenger of a development build
(make demo). It contains nothing but this note. Remove it with:

    sudo apt remove $package
EOF
chmod 0755 "$root" "$root/DEBIAN" "$root/usr" "$root/usr/share" "$root/usr/share/doc" \
  "$root/usr/share/doc/$package"
chmod 0644 "$root/DEBIAN/control" "$root/usr/share/doc/$package/README"
dpkg-deb --root-owner-group --build "$root" "$work/$file" >/dev/null

# The shell accepts the package only for the version named in the trusted comment.
minisign -S -s "$key" -m "$work/$file" -x "$work/$file.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$file" "$version")" \
  </dev/null >/dev/null
signature=$(base64 -w0 "$work/$file.minisig")

mkdir -p "$out_dir"
cp "$work/$file" "$work/$file.minisig" "$out_dir/"
# Written last and renamed into place: a server reading the folder never sees a manifest
# whose package is not there yet.
cat >"$work/latest.json" <<EOF
{
  "version": "$version",
  "notes": "A demo release: installs a note under /usr/share/doc/$package.",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-x86_64-deb": {
      "url": "$base_url/$file",
      "signature": "$signature"
    }
  }
}
EOF
cp "$work/latest.json" "$out_dir/.latest.json.tmp"
mv -f "$out_dir/.latest.json.tmp" "$out_dir/latest.json"
echo "make-demo-release: $out_dir/latest.json announces $version ($file)"
