#!/usr/bin/env bash
# Takes turns between two builds of the program on the opening of a site of
# 10,000 articles (open_site.mjs): A, B, A, B …, a few runs a turn, then the
# medians of every run of each build. Turns taken in the same hour share the
# machine's load, so the two builds' figures can be set against each other
# where one build's figures alone cannot.
#
#   bench/startup/turns.sh path/to/quorvane-a path/to/quorvane-b [turns] [runs a turn]
#
# BENCH_WRAP, when set, is put before every turn's command (for example
# "flock /tmp/quiet-cores.lock taskset -c 5-7", to hold a lock and keep to some
# cores only while a turn runs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
first=${1:?the first build\'s program}
second=${2:?the second build\'s program}
turns=${3:-3}
runs=${4:-3}
out=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-turns-XXXXXX")
trap 'rm -rf "$out"' EXIT

read -r -a wrap <<<"${BENCH_WRAP:-}"
for ((turn = 1; turn <= turns; turn++)); do
  for side in a b; do
    program=$first
    [ "$side" = b ] && program=$second
    echo "turn $turn, build $side ($program); load average $(cut -d' ' -f1-3 /proc/loadavg)"
    "${wrap[@]}" xvfb-run -a -s "-screen 0 1920x1080x24" node "$here/open_site.mjs" "$program" "$runs" >"$out/$side-$turn.txt" 2>&1 ||
      { echo "  the turn failed:"; tail -5 "$out/$side-$turn.txt"; continue; }
    grep -E '^run [0-9]+:|^  last run by process \(processor|^  last run, from|^  page marks' "$out/$side-$turn.txt" | sed 's/^/  /'
  done
done

# Every run's total and processor time, all of it and by process, as medians
# over every run of each build.
for side in a b; do
  program=$first
  [ "$side" = b ] && program=$second
  cat "$out/$side"-*.txt 2>/dev/null | awk -v side="$side" -v program="$program" '
    function median(list, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
      return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    /^run [0-9]+:/ {
      match($0, /total [0-9]+ ms/); total[++n] = substr($0, RSTART + 6, RLENGTH - 9) + 0
      match($0, /processor time [0-9]+ ms/); cpu[n] = substr($0, RSTART + 15, RLENGTH - 18) + 0
      all = all " " total[n]
      if (match($0, /, page [0-9]+ ms/)) { page[++pages] = substr($0, RSTART + 7, RLENGTH - 10) + 0; pageAll = pageAll " " page[pages] }
      # "(processor time 4020 ms: quorvane 790, WebKitNetworkPr 270, WebKitWebProces 2960)"
      if (match($0, /processor time [0-9]+ ms: [^)]*\)/)) {
        line = substr($0, RSTART, RLENGTH - 1); sub(/^processor time [0-9]+ ms: /, "", line)
        count = split(line, parts, /, /)
        for (i = 1; i <= count; i++) {
          split(parts[i], words, " ")
          name = words[1]
          if (!(name in seen)) { seen[name] = 0; names[++kinds] = name }
          by[name, ++seen[name]] = words[2] + 0
        }
      }
    }
    END {
      if (n == 0) { printf "build %s (%s): no run finished\n", side, program; exit }
      printf "build %s (%s): %d runs, to the open site median %d ms (runs:%s), processor time median %d ms\n", side, program, n, median(total, n), all, median(cpu, n)
      if (pages > 0) printf "  from the page'\''s navigation to the first row: median %d ms (runs:%s)\n", median(page, pages), pageAll
      for (k = 1; k <= kinds; k++) {
        delete list; for (i = 1; i <= seen[names[k]]; i++) list[i] = by[names[k], i] + 0
        printf "  %s: processor time median %d ms\n", names[k], median(list, seen[names[k]])
      }
    }'
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores"
