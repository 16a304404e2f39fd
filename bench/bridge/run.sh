#!/usr/bin/env bash
# Runs each case of bridge_bench in a process of its own.
#   bench/bridge/run.sh [build folder]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
bench=$build/bench/bridge/bridge_bench
"$bench" write-binary-array 20
# Within the text's limit: read up to the 16 MiB the command writes, then refused.
"$bench" write-binary-array 16.5
for size in 1 16 20; do "$bench" write-binary-base64 "$size"; done
for size in 15 50; do "$bench" minify-pages "$size"; done
# Read whole, a 60 MiB list takes minutes and gigabytes: only refused unread here.
"$bench" write-binary-array 60
for mode in "" as-before; do
  "$bench" preset-html 17 $mode
  "$bench" preset-id 17 $mode
done
# A large camera photo pasted into a site: 8000 × 6000 with grain, JPEG 100,
# about 27 MiB (36 MiB as base64).
photo=$(mktemp --suffix=.jpg)
trap 'rm -f "$photo"' EXIT
"$build/bench/media/media_variants_bench" prepare "$photo" 8000 6000 100
for mode in paste-base64 paste-array; do "$bench" "$mode" "$photo"; done
"$bench" paste-base64 "$photo" as-before
