#!/usr/bin/env bash
# The benchmarks that drive the real program still parse, and the site maker
# still makes a site with the program's own creation command.
#   bench/startup/smoke.sh path/to/make_site
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
make_site=$1
for script in "$here/open_site.mjs" "$here/process_tree.mjs" "$here/../publish/run.mjs" "$here/../program_options.mjs"; do
  node --check "$script"
done
bash -n "$here/turns.sh"
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
cat >"$temp/site.json" <<'JSON'
{"project_id": 0, "site_title": "Smoke", "custom_site_data": {}, "articles": [
  {"id": 0, "slug": "", "title": "Home", "content": "<p>home</p>", "status": 1, "article_type": 0},
  {"id": 100, "slug": "post-0", "title": "Post 0", "content": "<p>text</p>", "status": 1, "article_type": 1,
   "taxonomies": {"tag": ["tag-0"]}}]}
JSON
HOME=$temp XDG_DATA_HOME=$temp/data XDG_STATE_HOME=$temp/state "$make_site" smoke-site "$temp/site.json"
database=$(find "$temp/data" -path '*blog_smoke-site/project_local.db' | head -1)
[ -n "$database" ] || { echo "smoke: no site database was made" >&2; exit 1; }
count=$(sqlite3 "$database" "SELECT count(*) FROM articles WHERE slug = 'post-0'")
[ "$count" = 1 ] || { echo "smoke: the post is not in the site database ($count)" >&2; exit 1; }

# A slow start is a figure, not a failure: runs over the bound are reported as
# slow and still measured, and runs never ready are left out, with the bench
# ending well both times. Stand-ins for the program print the ready line late,
# or never.
cat >"$temp/late.sh" <<'SH'
#!/bin/sh
sleep 0.3
echo "page ready"
exec sleep 60
SH
cat >"$temp/never.sh" <<'SH'
#!/bin/sh
exec sleep 60
SH
chmod +x "$temp/late.sh" "$temp/never.sh"
late=$(BENCH_SLOW_MS=100 "$here/run" "$temp/late.sh")
[ "$(grep -c '^run [1-5]: slow, ready after' <<<"$late")" = 5 ] || { echo "smoke: late runs not reported as slow: $late" >&2; exit 1; }
grep -q '^slow runs: 1 2 3 4 5 of 5' <<<"$late" || { echo "smoke: no summary of the slow runs: $late" >&2; exit 1; }
grep -q '^start-up to page ready: median [0-9]* ms' <<<"$late" || { echo "smoke: slow runs left no figures: $late" >&2; exit 1; }
never=$(BENCH_GIVE_UP_S=1 "$here/run" "$temp/never.sh")
[ "$(grep -c 'slow, not ready after 1 s' <<<"$never")" = 5 ] || { echo "smoke: runs never ready not reported: $never" >&2; exit 1; }
grep -q 'no run became ready within 1 s' <<<"$never" || { echo "smoke: no closing line for runs never ready: $never" >&2; exit 1; }
echo "smoke: benchmarks parse; make_site made the site; slow starts are reported as slow"
