#!/bin/sh
# Builds the JSON parser's libFuzzer target with clang++ and runs it for a bounded
# time. Exit 77 (skipped) when clang++ or its fuzzer runtime is missing.
set -eu
source_dir=$1
work_dir=$2
seconds=${3:-20}
compiler=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$compiler" ]; then
  echo "clang++ not found: fuzz run skipped"
  exit 77
fi
mkdir -p "$work_dir/corpus"
src=$source_dir/src
# clang 14 cannot use libstdc++'s <expected>; a small stand-in comes first.
if ! "$compiler" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined \
    -isystem "$source_dir/tests/fuzz/clang14" -I"$src" \
    "$source_dir/tests/fuzz/json_parse_fuzz.cpp" \
    "$src/json/value.cpp" "$src/json/number_text.cpp" "$src/json/text_reader.cpp" \
    "$src/json/writer.cpp" \
    -o "$work_dir/json_parse_fuzz" 2>"$work_dir/compile.log"; then
  if grep -q -e "libclang_rt.fuzzer" -e "cannot find" -e "unsupported option" "$work_dir/compile.log"; then
    cat "$work_dir/compile.log"
    echo "fuzzer runtime missing: fuzz run skipped"
    exit 77
  fi
  cat "$work_dir/compile.log"
  exit 1
fi
cp "$source_dir"/tests/fuzz/seeds/* "$work_dir/corpus/" 2>/dev/null || true
exec "$work_dir/json_parse_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=1024 -print_final_stats=1 "$work_dir/corpus"
