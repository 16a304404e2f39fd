#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program
# with the build and source trees out of reach (empty folders mounted over
# them in a private mount namespace): it must start, and find the pinned
# wrangler beside itself. A second run without the installed wrangler must
# fail, which shows that the first found nothing elsewhere.
#
#   install_test.sh <build folder> <source folder> <project version>
set -euo pipefail

build=$(realpath "$1")
source=$(realpath "$2")
project_version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command in a mount namespace of its own, the trees hidden.
namespace=(unshare --mount --propagation private)
if ! "${namespace[@]}" true 2>/dev/null; then
  namespace=(unshare --map-root-user --mount --propagation private)
  if ! "${namespace[@]}" true 2>/dev/null; then
    echo "no mount namespace can be made here: the trees cannot be hidden" >&2
    exit 77
  fi
fi
hidden() {
  "${namespace[@]}" sh -c '
    build=$1 source=$2; shift 2
    mount -t tmpfs tmpfs "$build" && mount -t tmpfs tmpfs "$source" || exit 90
    [ ! -e "$source/ui" ] && [ ! -e "$build/npx-prefix" ] || exit 91
    exec "$@"' sh "$build" "$source" \
    env -u QUORVANE_NPX_PREFIX -u QUORVANE_NODE_BIN HOME="$work/home" \
    npm_config_cache="$work/npm-cache" "$@"
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install failed"
}

for file in bin/quorvane \
  lib/quorvane/npx-prefix/lib/node_modules/wrangler/package.json \
  lib/quorvane/npx-prefix/bin/wrangler \
  lib/quorvane/npx-prefix/lib/wrangler-log-writes.cjs \
  share/applications/com.quorvane.app.desktop \
  share/icons/hicolor/scalable/apps/com.quorvane.app.svg \
  share/metainfo/com.quorvane.app.metainfo.xml share/man/man1/quorvane.1.gz \
  share/doc/quorvane/copyright; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
[ ! -e "$prefix/lib/quorvane/package-manager" ] || fail "a prefix install is marked as the package manager's"
# Everything installed is in the manifest, so that an uninstall by it removes it all.
find "$prefix" \( -type f -o -type l \) | sort >"$work/installed.txt"
sort -u "$build/install_manifest.txt" >"$work/manifest.txt"
missing=$(comm -23 "$work/installed.txt" "$work/manifest.txt")
[ -z "$missing" ] || fail "installed but not in install_manifest.txt: $missing"
desktop=$prefix/share/applications/com.quorvane.app.desktop
grep -qx 'Exec=quorvane' "$desktop" || fail "the desktop entry does not start quorvane"
grep -qx 'Icon=com.quorvane.app' "$desktop" || fail "the desktop entry names another icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi

# The updater takes the installation the rules made for one of its own.
probe=$build/tests/updater/installation_probe
said=$("$probe" "$prefix/bin/quorvane") || fail "the updater refuses the installation: $said"

mkdir -p "$work/home" "$work/elsewhere"
cd "$work/elsewhere"
version=$(hidden "$prefix/bin/quorvane" --version) || fail "the installed program does not start"
[ "$version" = "quorvane $project_version" ] || fail "--version printed '$version'"
# --help answers on the terminal, without a display, and opens no window.
usage=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/quorvane" --help) || fail "--help failed"
[[ "$usage" == "Usage: quorvane "* ]] || fail "--help printed '$usage'"

wrangler=$(hidden "$prefix/bin/quorvane" --wrangler-version 2>"$work/wrangler.err") || {
  cat "$work/wrangler.err" >&2
  fail "the installed program does not run the installed wrangler"
}
[[ "$wrangler" == *4.86.0* ]] || fail "--wrangler-version printed '$wrangler'"

mv "$prefix/lib/quorvane/npx-prefix" "$prefix/lib/quorvane/moved-away"
if hidden "$prefix/bin/quorvane" --wrangler-version >"$work/control.out" 2>&1; then
  cat "$work/control.out" >&2
  fail "wrangler was found without the installed one: the check above proves nothing"
fi
echo "installed and ran from $prefix: $version, wrangler $wrangler"
