#!/usr/bin/env bash
# Variant creation of a 12-megapixel photo, and of a batch of nine photos of the
# kinds people upload (photos.sh: progressive JPEGs, an RGBA PNG, a WebP and
# baseline camera JPEGs, from Debian's wallpaper packages), WebP and AVIF, ours
# against sharp, on 2 cores and on all cores. Each figure is the median of
# RUNS runs (default 5), ours and sharp taking turns. The load average is
# printed first and last: on a busy machine both share the cores with others,
# and the ratio then says more than the times. cpu is the processor time of
# all threads (user and system): the work done, which the load changes little.
# Usage: bench/media/run.sh [BUILD_FOLDER]  (default: build; RUNS=n to change)
# BEFORE=path/to/an/older/media_variants_bench takes its turn too, and its
# time, processor time and memory are printed beside ours (before_ms,
# before_cpu, before_MB). Goals: ours at
# most half of sharp's time and half of its peak memory.
# CORE_SETS="5,6 5-7" runs on those cores instead of 0,1 and all of them;
# FORMATS=avif (or webp) makes only that format's rows, SOURCES=batch (or
# photo) only that source's (the AVIF batch takes minutes a run).
# Beside the figures: floor_ms and floor_cpu, the bare encodes of the same
# inputs (`floor`, in the same turns), and busy, the cores each kept busy (processor
# time over wall time).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build}
ours=$build/bench/media/media_variants_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runs=${RUNS:-5}
"$ours" prepare "$work/photo.jpg"
"$here/photos.sh" "$work/batch"
cores=$(nproc)
json() { sed -n "s/.*\"$2\": *\([0-9.]*\).*/\1/p" <<<"$1"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

before=${BEFORE:-}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $cores cores"
printf '%-6s %-6s %-6s %9s %9s %6s %9s %9s %6s %8s %8s %6s %9s %9s %5s %5s' source format cores \
  ours_ms sharp_ms ratio ours_cpu sharp_cpu ratio ours_MB sharp_MB ratio floor_ms floor_cpu busy \
  busy
[ -n "$before" ] && printf ' %9s %10s %9s' before_ms before_cpu before_MB
printf '\n' 
for source in ${SOURCES:-photo batch}; do
  input=$work/photo.jpg
  [ "$source" = batch ] && input=$work/batch
  for cpus in ${CORE_SETS:-0,1 0-$((cores - 1))}; do
    for format in ${FORMATS:-webp avif}; do
      : >"$work/ours.txt"
      : >"$work/sharp.txt"
      : >"$work/before.txt"
      : >"$work/floor.txt"
      for ((run = 0; run < runs; run++)); do
        rm -rf "$work/ours" "$work/sharp"
        mkdir -p "$work/ours" "$work/sharp"
        taskset -c "$cpus" "$ours" run "$input" "$format" "$work/ours" >>"$work/ours.txt"
        # sharp as its users run it: libuv's pool of 4 bounds the images at once.
        taskset -c "$cpus" node "$here/sharp_variants.mjs" "$input" "$format" "$work/sharp" \
          >>"$work/sharp.txt"
        taskset -c "$cpus" "$ours" floor "$input" "$format" >>"$work/floor.txt"
        if [ -n "$before" ]; then
          rm -rf "$work/before"
          mkdir -p "$work/before"
          taskset -c "$cpus" "$before" run "$input" "$format" "$work/before" >>"$work/before.txt"
        fi
      done
      figure() { while read -r line; do json "$line" "$2"; done <"$work/$1.txt" | median; }
      awk -v s="$source" -v f="$format" -v c="$cpus" -v am="$(figure ours ms)" \
        -v bm="$(figure sharp ms)" -v ac="$(figure ours cpu_ms)" -v bc="$(figure sharp cpu_ms)" \
        -v ar="$(figure ours rss_mb)" -v br="$(figure sharp rss_mb)" \
        -v fm="$(figure floor ms)" -v fc="$(figure floor cpu_ms)" \
        'BEGIN { printf "%-6s %-6s %-6s %9.0f %9.0f %6.2f %9.0f %9.0f %6.2f %8.1f %8.1f %6.2f %9.0f %9.0f %5.2f %5.2f", s, f, c, am, bm, am / bm, ac, bc, ac / bc, ar, br, ar / br, fm, fc, ac / am, bc / bm }'
      if [ -n "$before" ]; then
        printf ' %9.0f %10.0f %9.1f' "$(figure before ms)" "$(figure before cpu_ms)" \
          "$(figure before rss_mb)"
      fi
      printf '\n'
    done
  done
done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# A 16000 × 16000 PNG of under a megabyte: above the decode budget the original
# is kept as it is, so memory stays bounded whatever the header claims.
"$ours" prepare-large "$work/large.png"
mkdir -p "$work/large"
large=$("$ours" run "$work/large.png" webp "$work/large")
printf '\n16000 x 16000 PNG (%s KB): %s ms, peak %s MB, %s variants\n' \
  "$(( $(stat -c %s "$work/large.png") / 1024 ))" "$(json "$large" ms)" "$(json "$large" rss_mb)" \
  "$(json "$large" variants)"
