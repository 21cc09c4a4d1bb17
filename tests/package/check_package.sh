#!/usr/bin/env bash
# Builds the Debian package of a build tree, unpacks it into a scratch root and
# checks what a user's system would get: the layout the program looks for, the
# desktop entry, the AppStream metadata, the icons, the declared dependencies,
# and that the update path takes the file as a Debian package.
#
#   tests/package/check_package.sh <build dir> <unit test binary>
set -euo pipefail

build="$(cd "$1" && pwd)"
unit_tests="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A package of its own, so a concurrent `make package` is not disturbed.
(cd "$build" && cpack -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/velmorin_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one velmorin_*.deb, got: ${debs[*]}"
deb="${debs[0]}"

dpkg-deb --info "$deb" >/dev/null || fail "dpkg-deb cannot read $deb"
[ "$(dpkg-deb -f "$deb" Package)" = velmorin ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 libcurl4 libzip4 liburiparser1; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
app_id="$(sed -n 's/^Icon=//p' "$root"/usr/share/applications/*.desktop)"
[ -n "$app_id" ] || fail "no desktop entry with an Icon"

expect=(
    usr/bin/velmorin
    usr/lib/velmorin/web-extensions/libvelmorin_web_extension.so
    usr/share/velmorin/icons/32x32.png
    usr/share/velmorin/icons/128x128.png
    usr/share/velmorin/icons/128x128@2x.png
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    usr/share/doc/velmorin/copyright
)
for size in 16 24 32 48 64 128 256 512; do
    expect+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in "${expect[@]}"; do
    [ -f "$root/$path" ] || fail "missing /$path"
done
[ -x "$root/usr/bin/velmorin" ] || fail "/usr/bin/velmorin is not executable"

# Each theme icon is a PNG of the size its folder names.
for size in 16 24 32 48 64 128 256 512; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    got="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24)
assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$icon")" ||
        fail "$icon is not a PNG"
    [ "$got" = "${size}x${size}" ] || fail "$icon is $got"
done

# Nothing outside /usr, and nothing the program would not find from /usr/bin.
stray="$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)"
[ -z "$stray" ] || fail "files outside /usr: $stray"

desktop-file-validate "$root/usr/share/applications/$app_id.desktop" ||
    fail "the desktop entry does not validate"
grep -qx "StartupWMClass=velmorin" "$root/usr/share/applications/$app_id.desktop" ||
    fail "StartupWMClass"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the AppStream metadata does not validate"

VELMORIN_DEB_PACKAGE="$deb" "$unit_tests" \
    --gtest_filter='InstallerTest.TakesTheBuiltDebianPackageAsIsAndZipped' --gtest_brief=1 ||
    fail "the update path does not take the package"

echo "package ok: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
