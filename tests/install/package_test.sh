#!/usr/bin/env bash
# Makes the release's two forms from the build with cpack and checks them as a
# packager and the self-updater would: the Debian package's control data and
# declared dependencies, lintian without errors, the desktop entry and the
# AppStream metainfo validated, the program stripped and installed once with
# one copy of each npm package, the package manager's mark in the Debian
# package only, and the release archive unpacked into a prefix that runs.
#
#   package_test.sh <build folder> <project version>
set -euo pipefail

build=$(realpath "$1")
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in cpack dpkg-deb lintian desktop-file-validate appstreamcli readelf; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup" >&2; exit 77; }
done

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
deb=$(ls "$work"/out/quorvane_"$version"_*.deb)
archive=$(ls "$work"/out/quorvane-"$version"-linux-*.tar.gz)

# The control data: the libraries read off the program, and Node.js for wrangler.
dpkg-deb --info "$deb" | tee "$work/info.txt"
depends=$(sed -n 's/^ Depends: //p' "$work/info.txt")
for library in libwebkit2gtk-4.1-0 libsecret-1-0 libwebp7 libavif15 'libcurl4' 'nodejs (>= 20)' libc6; do
  [[ "$depends" == *"$library"* ]] || fail "the package does not depend on $library: $depends"
done

dpkg-deb --contents "$deb" >"$work/contents.txt"
contains() { grep -qE " \./$1( |\$)" "$work/contents.txt"; }
for file in usr/bin/quorvane usr/lib/quorvane/package-manager \
  usr/lib/quorvane/npx-prefix/lib/node_modules/wrangler/package.json \
  usr/share/applications/com.quorvane.app.desktop usr/share/metainfo/com.quorvane.app.metainfo.xml \
  usr/share/man/man1/quorvane.1.gz usr/share/doc/quorvane/copyright; do
  contains "$file" || fail "the package lacks /$file"
done
contains "usr/lib/quorvane/npx-prefix/bin/wrangler -> ../lib/node_modules/wrangler/bin/wrangler.js" ||
  fail "the package lacks wrangler's link for npx"
# One copy of each package wrangler needs: the workerd and esbuild binaries
# once, no link left dangling, nothing for the local Images binding.
for binary in workerd esbuild; do
  count=$(grep -cE "^-.*/bin/$binary\$" "$work/contents.txt" || true)
  [ "$count" -eq 1 ] || fail "$binary is installed $count times"
done
! grep -qE '/node_modules/(\.bin|sharp|@img)/' "$work/contents.txt" ||
  fail "npm's command links or sharp are installed"

# lintian: no errors (what the npm packages bring is overridden by name).
# The spelling check reads every string of every binary, workerd's 124 MB
# with its symbols among them, and can only ever report information: it is
# most of lintian's time on this package and cannot fail it.
lintian --fail-on error --no-tag-display-limit --dont-check-part binaries/spelling \
  "$deb" >"$work/lintian.txt" 2>&1 || {
  cat "$work/lintian.txt" >&2
  fail "lintian found errors"
}
echo "lintian: $(grep -c '^W:' "$work/lintian.txt" || true) warnings, no errors"

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/com.quorvane.app.desktop" ||
  fail "the desktop entry is not valid"
grep -qx 'StartupWMClass=com.quorvane.app' "$work/root/usr/share/applications/com.quorvane.app.desktop" ||
  fail "the desktop entry names another window class than the program's id"
appstreamcli validate --no-net --explain "$work/root/usr/share/metainfo/com.quorvane.app.metainfo.xml" ||
  fail "the metainfo is not valid"
! readelf -S "$work/root/usr/bin/quorvane" | grep -q '\.debug_info' ||
  fail "the packaged program carries its debug information"
# A build for installing compiles in no path of the trees it was built in.
if grep -qx 'QUORVANE_BUILD_TREE_PATHS:BOOL=OFF' "$build/CMakeCache.txt"; then
  source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  ! grep -aqF -e "$build" -e "$source/" "$work/root/usr/bin/quorvane" ||
    fail "the packaged program names the build or source tree"
else
  echo "a build for tests: the program may name its build tree (QUORVANE_BUILD_TREE_PATHS)"
fi
usage=$("$work/root/usr/bin/quorvane" --help) || fail "--help failed"
[[ "$usage" == Usage:* ]] || fail "--help printed '$usage'"
[ "$("$work/root/usr/bin/quorvane" --version)" = "quorvane $version" ] || fail "the packaged program does not start"

# The release archive: the installation without the package manager's mark,
# unpacked as the updater unpacks it.
mkdir "$work/prefix"
tar -xzf "$archive" -C "$work/prefix" --no-same-owner
[ -x "$work/prefix/bin/quorvane" ] || fail "the archive holds no bin/quorvane"
[ ! -e "$work/prefix/lib/quorvane/package-manager" ] || fail "the archive is marked as the package manager's"
[ -L "$work/prefix/lib/quorvane/npx-prefix/bin/wrangler" ] || fail "the archive lacks wrangler's link"
[ "$("$work/prefix/bin/quorvane" --version)" = "quorvane $version" ] || fail "the archive's program does not start"
# What the updater says of each form: the unpacked archive is an installation
# of its own, which it replaces; the Debian package's tree is the package
# manager's, which it leaves to apt. lintian's overrides are the package's alone.
probe=$build/tests/updater/installation_probe
said=$("$probe" "$work/prefix/bin/quorvane") || fail "the updater refuses the unpacked archive: $said"
if said=$("$probe" "$work/root/usr/bin/quorvane"); then
  fail "the updater would replace the Debian package's installation"
fi
[[ "$said" == "This installation is updated by its package manager"* ]] ||
  fail "the updater refuses the Debian package's installation for another reason: $said"
contains usr/share/lintian/overrides/quorvane || fail "the package lacks its lintian overrides"
[ ! -e "$work/prefix/share/lintian" ] || fail "the archive carries the package's lintian overrides"

echo "packaged $(basename "$deb") ($(du -h "$deb" | cut -f1)) and $(basename "$archive") ($(du -h "$archive" | cut -f1))"
