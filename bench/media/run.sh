#!/usr/bin/env bash
# Variant creation of a 12-megapixel photo, ours against sharp, on 2 cores and on
# all cores. Usage: bench/media/run.sh [BUILD_FOLDER]  (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build}
ours=$build/bench/media/media_variants_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$ours" prepare "$work/photo.jpg"
cores=$(nproc)
json() { sed -n "s/.*\"$2\": *\([0-9.]*\).*/\1/p" <<<"$1"; }

printf '%-6s %-6s %10s %10s %7s %10s %10s %7s\n' format cores ours_ms sharp_ms ratio ours_MB sharp_MB ratio
for cpus in "0,1" "0-$((cores - 1))"; do
  for format in webp avif; do
    mkdir -p "$work/ours" "$work/sharp"
    a=$(taskset -c "$cpus" "$ours" run "$work/photo.jpg" "$format" "$work/ours")
    b=$(taskset -c "$cpus" node "$here/sharp_variants.mjs" "$work/photo.jpg" "$format" "$work/sharp")
    awk -v f="$format" -v c="$cpus" -v am="$(json "$a" ms)" -v bm="$(json "$b" ms)" \
        -v ar="$(json "$a" rss_mb)" -v br="$(json "$b" rss_mb)" \
        'BEGIN { printf "%-6s %-6s %10.0f %10.0f %7.2f %10.1f %10.1f %7.2f\n", f, c, am, bm, am / bm, ar, br, ar / br }'
  done
done

# A 16000 × 16000 PNG of under a megabyte: above the decode budget the original
# is kept as it is, so memory stays bounded whatever the header claims.
"$ours" prepare-large "$work/large.png"
mkdir -p "$work/large"
large=$("$ours" run "$work/large.png" webp "$work/large")
printf '\n16000 x 16000 PNG (%s KB): %s ms, peak %s MB, %s variants\n' \
  "$(( $(stat -c %s "$work/large.png") / 1024 ))" "$(json "$large" ms)" "$(json "$large" rss_mb)" \
  "$(json "$large" variants)"
