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
echo "smoke: benchmarks parse; make_site made the site"
