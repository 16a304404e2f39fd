// The fake Cloudflare API's own routes, called the way wrangler and the
// program call them: one fake for the file, one row per route.
//
//   node --test fake_cloudflare.test.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakeCloudflare } from "./fake_cloudflare.mjs";

const wranglerBin = join(dirname(fileURLToPath(import.meta.url)), "../../../ui/node_modules/.bin/wrangler");

let cloud;
let account;
before(async () => {
  cloud = await startFakeCloudflare({ accounts: 2 });
  account = cloud.accountId;
});
after(() => cloud?.stop());

async function api(method, path, { body, token = cloud.token, type } = {}) {
  const headers = { Authorization: `Bearer ${token}` };
  if (type) headers["Content-Type"] = type;
  const response = await fetch(`${cloud.apiBaseUrl}${path}`, { method, headers, body });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {}
  return { status: response.status, headers: response.headers, json, text };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function grant(form) {
  const response = await fetch(`${cloud.apiOrigin}/oauth2/token`, { method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: new URLSearchParams(form) });
  return response.json();
}

// The pinned wrangler against the fake, in a home of its own; with `oauth`
// (a token answer) it holds that login instead of the API token.
async function wrangler(args, { oauth } = {}) {
  const home = mkdtempSync(join(tmpdir(), "qv-fake-wrangler-"));
  try {
    const env = { ...process.env, ...cloud.env(), HOME: home, XDG_CONFIG_HOME: join(home, "config"),
      CLOUDFLARE_ACCOUNT_ID: account, WRANGLER_TOKEN_URL: `${cloud.apiOrigin}/oauth2/token`, CI: "1" };
    if (oauth) {
      delete env.CLOUDFLARE_API_TOKEN;
      const folder = join(home, "config", ".wrangler", "config");
      mkdirSync(folder, { recursive: true });
      const expiry = new Date(Date.now() - 1000).toISOString();
      writeFileSync(join(folder, "default.toml"), `oauth_token = "${oauth.access_token}"\n` +
        `expiration_time = "${expiry}"\nrefresh_token = "${oauth.refresh_token}"\nscopes = ["account:read"]\n`);
    }
    const child = spawn(wranglerBin, args, { cwd: home, env });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const code = await new Promise((resolve) => child.on("close", resolve));
    return { code, stdout, stderr };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

// Deploys `script` with the static `files` ({path: text}) and the assets
// configuration `config`, through the upload session as wrangler does.
async function deployWithAssets(script, files, source, config) {
  const manifest = {};
  const byHash = new Map();
  for (const [path, text] of Object.entries(files)) {
    const hash = createHash("sha256").update(path + text).digest("hex").slice(0, 32);
    manifest[path] = { hash, size: text.length };
    byHash.set(hash, text);
  }
  const session = (await api("POST", `/accounts/${account}/workers/scripts/${script}/assets-upload-session`,
    { body: JSON.stringify({ manifest }) })).json.result;
  let completion = session.jwt;
  if (session.buckets.length > 0) {
    const form = new FormData();
    for (const hash of session.buckets.flat()) form.append(hash, Buffer.from(byHash.get(hash)).toString("base64"));
    const upload = await fetch(`${cloud.apiBaseUrl}/accounts/${account}/workers/assets/upload?base64=true`,
      { method: "POST", headers: { Authorization: `Bearer ${session.jwt}` }, body: form });
    completion = (await upload.json()).result.jwt;
  }
  const form = new FormData();
  form.append("metadata", JSON.stringify({ main_module: "index.js", compatibility_date: "2025-01-01",
    bindings: [{ type: "assets", name: "ASSETS" }], assets: { jwt: completion, config } }));
  form.append("index.js", new Blob([source], { type: "application/javascript+module" }), "index.js");
  const deployed = await fetch(`${cloud.apiBaseUrl}/accounts/${account}/workers/scripts/${script}`,
    { method: "PUT", headers: { Authorization: `Bearer ${cloud.token}` }, body: form });
  assert.equal(deployed.status, 200);
}

const rows = [
  ["each account answers its own workers.dev subdomain, or not found (10007) before it chose one", async () => {
    const [first, second] = cloud.accountIds;
    assert.equal((await api("GET", `/accounts/${first}/workers/subdomain`)).json.result.subdomain, "fake-subdomain");
    assert.equal((await api("GET", `/accounts/${second}/workers/subdomain`)).json.result.subdomain, "fake-subdomain-2");
    await cloud.seed({ subdomains: { [second]: null } });
    const none = await api("GET", `/accounts/${second}/workers/subdomain`);
    assert.equal(none.status, 404);
    assert.equal(none.json.errors[0].code, 10007);
    await cloud.seed({ subdomains: { [second]: "fake-subdomain-2" } });
  }],
  ["memberships page through every account", async () => {
    const first = await api("GET", "/memberships?per_page=1&page=1");
    const second = await api("GET", "/memberships?per_page=1&page=2");
    assert.deepEqual([first.json.result[0].account.id, second.json.result[0].account.id], cloud.accountIds);
    assert.equal(second.json.result_info.total_count, 2);
  }],
  ["a token the API does not take answers 403 Authentication error (10000)", async () => {
    for (const token of ["wrong", ""]) {
      for (const path of ["/memberships", `/accounts/${account}`]) {
        const refused = await api("GET", path, { token });
        assert.equal(refused.status, 403, path);
        assert.deepEqual(refused.json.errors, [{ code: 10000, message: "Authentication error" }]);
      }
    }
  }],
  ["account details answer each account the token reaches as the listing does, and no other", async () => {
    const listed = (await api("GET", "/accounts")).json.result;
    for (const id of cloud.accountIds) {
      const details = await api("GET", `/accounts/${id}`);
      assert.equal(details.status, 200);
      assert.equal(details.json.success, true);
      assert.deepEqual(details.json.result, listed.find((a) => a.id === id));
    }
    const other = await api("GET", "/accounts/ffffffffffffffffffffffffffffffff");
    assert.equal(other.status, 404);
    assert.equal(other.json.success, false);
    assert.equal(other.json.errors[0].code, 7003);
  }],
  ["login tokens with a lifetime are refused once it has passed; the REST token and a refresh go on", async () => {
    await cloud.limits({ tokenLifetime: 1 });
    try {
      const login = await grant({ grant_type: "authorization_code", code: "fake-authorization-code", code_verifier: "v" });
      assert.equal(login.expires_in, 1);
      assert.equal((await api("GET", "/user", { token: login.access_token })).status, 200);
      await sleep(1100);
      const expired = await api("GET", "/user", { token: login.access_token });
      assert.equal(expired.status, 403);
      assert.equal(expired.json.errors[0].code, 10000);
      assert.equal((await api("GET", "/user")).status, 200, "the API token of the environment does not expire");
      // wrangler, holding the expired login, renews it before its request.
      const ran = await wrangler(["d1", "list", "--json"], { oauth: login });
      assert.equal(ran.code, 0, ran.stderr);
      assert.deepEqual((await cloud.state()).oauth.map((step) => step.grant).slice(-2),
        ["authorization_code", "refresh_token"]);
      const renewed = (await cloud.calls()).filter((call) => call.path.endsWith("/d1/database")).at(-1);
      assert.notEqual(renewed.authorization, `Bearer ${login.access_token}`);
      assert.equal(renewed.status, 200);
    } finally {
      await cloud.limits({ tokenLifetime: null });
    }
  }],
  ["past the request budget every route, wrangler's too, answers 429 with retry-after until the window passed", async () => {
    await cloud.limits({ requestBudget: 2, requestWindow: 1 });
    try {
      assert.equal((await api("GET", "/user")).status, 200);
      assert.equal((await api("GET", `/accounts/${account}/workers/scripts`)).status, 200);
      for (const [method, path] of [["GET", "/user"], ["POST", `/accounts/${account}/d1/database`]]) {
        const refused = await api(method, path, { body: method === "POST" ? "{}" : undefined });
        assert.equal(refused.status, 429);
        assert.equal(refused.headers.get("retry-after"), "1");
        assert.equal(refused.json.errors[0].code, 971);
      }
      await sleep(1100);
      assert.equal((await api("GET", "/user")).status, 200);
      // Cloudflare's own window: five minutes.
      await cloud.limits({ requestBudget: 0 });
      const ran = await wrangler(["d1", "list", "--json"]);
      assert.notEqual(ran.code, 0);
      assert.match(ran.stdout + ran.stderr, /Please wait and consider throttling your request speed \[code: 971\]/);
      assert.equal((await cloud.calls()).at(-1).status, 429);
    } finally {
      await cloud.limits({ requestBudget: null });
    }
  }],
  ["Worker services come in pages of 10 unless asked for more; scripts list every Worker", async () => {
    const other = cloud.accountIds[1];
    await cloud.seed({ workers: Array.from({ length: 23 }, (_, i) => ({ account: other, id: `site-${i}`,
      deployed: false, bindings: [], modules: [] })) });
    const first = await api("GET", `/accounts/${other}/workers/services`);
    assert.equal(first.json.result.length, 10);
    assert.deepEqual(first.json.result_info, { page: 1, per_page: 10, count: 10, total_count: 23, total_pages: 3 });
    assert.equal(first.json.result[0].default_environment.script.id, "site-0");
    const last = await api("GET", `/accounts/${other}/workers/services?per_page=20&page=2`);
    assert.deepEqual(last.json.result.map((s) => s.id), ["site-20", "site-21", "site-22"]);
    const scripts = await api("GET", `/accounts/${other}/workers/scripts`);
    assert.equal(scripts.json.result.length, 23);
  }],
  ["KV keys list in pages joined by their cursor", async () => {
    await cloud.seed({ kv: [{ account, id: "ns1", title: "quorvane_backup" }] });
    for (const key of ["backup:1:a", "backup:1:b", "backup:2:a"]) {
      assert.equal((await api("PUT", `/accounts/${account}/storage/kv/namespaces/ns1/values/${encodeURIComponent(key)}`,
        { body: "copy" })).status, 200);
    }
    const first = await api("GET", `/accounts/${account}/storage/kv/namespaces/ns1/keys?limit=2`);
    assert.notEqual(first.json.result_info.cursor, "");
    const rest = await api("GET",
      `/accounts/${account}/storage/kv/namespaces/ns1/keys?limit=2&cursor=${first.json.result_info.cursor}`);
    assert.equal(rest.json.result_info.cursor, "");
    assert.deepEqual([...first.json.result, ...rest.json.result].map((k) => k.name),
      ["backup:1:a", "backup:1:b", "backup:2:a"]);
    await api("DELETE", `/accounts/${account}/storage/kv/namespaces/ns1/values/backup%3A1%3Aa`);
    const left = await api("GET", `/accounts/${account}/storage/kv/namespaces/ns1/keys?prefix=backup:1:`);
    assert.deepEqual(left.json.result.map((k) => k.name), ["backup:1:b"]);
  }],
  ["R2 objects put, list by cursor under a prefix, and delete", async () => {
    await cloud.seed({ r2: [{ account, name: "media" }] });
    for (const key of ["site/a.webp", "site/b.webp", "site/c.webp", "other/d.webp"]) {
      const put = await api("PUT", `/accounts/${account}/r2/buckets/media/objects/${key}`,
        { body: key, type: "image/webp" });
      assert.equal(put.json.result.key, key);
    }
    const keys = [];
    let cursor = "";
    for (let page = 0; page < 5; page += 1) {
      const listing = await api("GET",
        `/accounts/${account}/r2/buckets/media/objects?prefix=site/&per_page=2${cursor ? `&cursor=${cursor}` : ""}`);
      keys.push(...listing.json.result.map((o) => o.key));
      if (!listing.json.result_info.is_truncated) break;
      cursor = listing.json.result_info.cursor;
    }
    assert.deepEqual(keys, ["site/a.webp", "site/b.webp", "site/c.webp"]);
    assert.equal((await api("GET", `/accounts/${account}/r2/buckets/media/objects/site/b.webp`)).text, "site/b.webp");
    await api("DELETE", `/accounts/${account}/r2/buckets/media/objects/site/b.webp`);
    assert.equal((await api("GET", `/accounts/${account}/r2/buckets/media/objects/site/b.webp`)).status, 404);
    assert.equal((await api("GET", `/accounts/${account}/r2/buckets/none/objects`)).status, 404);
  }],
  ["R2 listings cut keys at a delimiter into result_info.delimited and give each object's stored type", async () => {
    await cloud.seed({ r2: [{ account, name: "cut" }] });
    const objects = `/accounts/${account}/r2/buckets/cut/objects`;
    await api("PUT", `${objects}/top.pdf`, { body: "%PDF", type: "application/pdf" });
    for (const key of ["a/1.webp", "a/b/2.webp", "b/3.webp", "/4.webp"])
      await api("PUT", `${objects}/${key}`, { body: "x" });
    const listing = (await api("GET", `${objects}?delimiter=/&per_page=10`)).json;
    assert.deepEqual(listing.result.map((o) => [o.key, o.http_metadata]), [["top.pdf", { contentType: "application/pdf" }]]);
    assert.deepEqual(listing.result_info.delimited, ["/", "a/", "b/"]);
    const under = (await api("GET", `${objects}?prefix=a/&delimiter=/`)).json;
    assert.deepEqual(under.result.map((o) => o.key), ["a/1.webp"]);
    assert.deepEqual(under.result_info.delimited, ["a/b/"]);
  }],
  ["R2 object keys are the path as sent: an encoded slash is part of the key, other escapes decode", async () => {
    await cloud.seed({ r2: [{ account, name: "literal" }] });
    const objects = `/accounts/${account}/r2/buckets/literal/objects`;
    const put = async (path) => (await api("PUT", `${objects}/${path}`, { body: "x" })).json.result.key;
    assert.equal(await put("blog-b/media/a%20b.png"), "blog-b/media/a b.png");
    assert.equal(await put("blog-b%2Fmedia%2Fc.webp"), "blog-b%2Fmedia%2Fc.webp");
    await cloud.seed({ objects: [{ account, bucket: "literal", key: "blog-b/media/d.webp" }] });
    // A deletion naming the key with %2F misses the object and still succeeds.
    assert.equal((await api("DELETE", `${objects}/blog-b%2Fmedia%2Fd.webp`)).status, 200);
    assert.equal((await api("GET", `${objects}/blog-b/media/d.webp`)).status, 200);
    assert.equal((await api("DELETE", `${objects}/blog-b/media/d.webp`)).status, 200);
    const keys = (await api("GET", `${objects}?per_page=10`)).json.result.map((o) => o.key);
    assert.deepEqual(keys, ["blog-b%2Fmedia%2Fc.webp", "blog-b/media/a b.png"]);
  }],
  ["R2 object listings page by per_page (default 20, at most 1000) and ignore limit", async () => {
    await cloud.seed({ r2: [{ account, name: "pages" }],
      objects: Array.from({ length: 145 }, (_, i) => ({ account, bucket: "pages", key: `p/${String(i).padStart(3, "0")}` })) });
    const list = (query) => api("GET", `/accounts/${account}/r2/buckets/pages/objects${query}`);
    const sizes = [];
    for (const query of ["", "?limit=1000", "?per_page=1000&limit=5", "?per_page=7"]) {
      const page = (await list(query)).json;
      sizes.push([query, page.result.length, page.result_info.is_truncated, page.result_info.per_page]);
    }
    assert.deepEqual(sizes, [["", 20, true, 20], ["?limit=1000", 20, true, 20],
      ["?per_page=1000&limit=5", 145, false, 1000], ["?per_page=7", 7, true, 7]]);
    const first = (await list("")).json.result_info.cursor;
    const second = (await list(`?cursor=${encodeURIComponent(first)}`)).json;
    assert.equal(second.result[0].key, "p/020");
    for (const refused of ["?per_page=0", "?per_page=1001", "?per_page=2.5"]) assert.equal((await list(refused)).status, 400, refused);
  }],
  ["R2 bucket listings come 20 a page in name order with a cursor; one bucket is asked by name", async () => {
    const other = cloud.accountIds[1];
    await cloud.seed({ r2: Array.from({ length: 25 }, (_, i) => ({ account: other, name: `b-${String(i).padStart(2, "0")}` })) });
    const list = (query = "") => api("GET", `/accounts/${other}/r2/buckets${query}`);
    const first = (await list()).json;
    assert.equal(first.result.buckets.length, 20);
    assert.equal(first.result.buckets[0].name, "b-00");
    assert.equal(first.result_info.per_page, 20);
    const rest = (await list(`?cursor=${first.result_info.cursor}`)).json;
    assert.deepEqual(rest.result.buckets.map((b) => b.name), ["b-20", "b-21", "b-22", "b-23", "b-24"]);
    assert.equal(rest.result_info.cursor, undefined);
    assert.equal((await list("?per_page=1000")).json.result.buckets.length, 25);
    assert.equal((await api("GET", `/accounts/${other}/r2/buckets/b-24`)).json.result.name, "b-24");
    assert.equal((await api("GET", `/accounts/${other}/r2/buckets/b-99`)).json.errors[0].code, 10006);
    const again = await api("POST", `/accounts/${other}/r2/buckets`, { body: JSON.stringify({ name: "b-24" }) });
    assert.equal(again.json.errors[0].code, 10004);
  }],
  ["R2 bulk deletion takes up to 1000 keys and answers success false when any key failed", async () => {
    await cloud.seed({ r2: [{ account, name: "bulk" }],
      objects: ["a/1", "a/2", "a/3", "a/locked"].map((key) => ({ account, bucket: "bulk", key })) });
    await cloud.lockObjects([{ account, bucket: "bulk", key: "a/locked" }]);
    const bulk = (keys) => api("DELETE", `/accounts/${account}/r2/buckets/bulk/objects`,
      { body: JSON.stringify(keys), type: "application/json" });
    const done = await bulk(["a/1"]);
    assert.deepEqual([done.status, done.json.success], [200, true]);
    const partly = await bulk(["a/2", "a/locked", "a/missing"]);
    assert.deepEqual([partly.status, partly.json.success, partly.json.result, partly.json.errors.length],
      [200, false, null, 2]);
    const left = (await api("GET", `/accounts/${account}/r2/buckets/bulk/objects`)).json.result.map((o) => o.key);
    assert.deepEqual(left, ["a/3", "a/locked"], "the other keys are deleted all the same");
    for (const refused of [[], Array.from({ length: 1001 }, (_, i) => `k${i}`), [1], { keys: ["a/3"] }]) {
      assert.equal((await bulk(refused)).status, 400);
    }
  }],
  ["D1 query binds its params and keeps the statement", async () => {
    const created = await api("POST", `/accounts/${account}/d1/database`, { body: JSON.stringify({ name: "q" }) });
    const uuid = created.json.result.uuid;
    const query = (sql, params) => api("POST", `/accounts/${account}/d1/database/${uuid}/query`,
      { body: JSON.stringify(params ? { sql, params } : { sql }) });
    await query("CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');");
    const picked = await query("SELECT name FROM t WHERE id = ? LIMIT ?", ["2", "1"]);
    assert.deepEqual(picked.json.result[0].results, [{ name: "b" }]);
    // The schema types every bound value as a string.
    const typed = await query("SELECT name FROM t WHERE id = ?", [2]);
    assert.equal(typed.status, 400);
    // A bound text stays a value, never SQL.
    const hostile = await query("SELECT count(*) AS n FROM t WHERE name = ?", ["a' OR '1'='1"]);
    assert.deepEqual(hostile.json.result[0].results, [{ n: 0 }]);
    assert.equal((await query("SELECT * FROM missing")).status, 400);
    const { queries } = await cloud.state();
    assert.deepEqual(queries.at(-2).params, ["a' OR '1'='1"]);
  }],
  ["custom domains need a known zone and connect once", async () => {
    await cloud.seed({ r2: [{ account, name: "assets" }], zones: [{ id: "z1", name: "example.com", status: "active" }] });
    const add = (zoneId) => api("POST", `/accounts/${account}/r2/buckets/assets/domains/custom`,
      { body: JSON.stringify({ domain: "assets.example.com", zoneId, enabled: true }) });
    assert.equal((await add("unknown")).status, 400);
    assert.equal((await add("z1")).status, 200);
    assert.equal((await add("z1")).status, 409);
    const listed = async () => (await api("GET", `/accounts/${account}/r2/buckets/assets/domains/custom`)).json.result.domains;
    assert.deepEqual((await listed()).map((d) => [d.domain, d.zoneId, d.status.ownership, d.status.ssl]),
      [["assets.example.com", "z1", "pending", "pending"]], "a new domain starts pending");
    await cloud.activateDomains();
    assert.deepEqual((await listed()).map((d) => d.status), [{ ownership: "active", ssl: "active" }]);
    const one = await api("GET", `/accounts/${account}/r2/buckets/assets/domains/custom/assets.example.com`);
    assert.equal(one.json.result.status.ssl, "active");
  }],
  ["deploy with assets uploads only the missing files and serves them with the secret", async () => {
    const html = "<p>served</p>";
    const hash = createHash("sha256").update(html).digest("hex").slice(0, 32);
    const manifest = { "/index.html": { hash, size: html.length } };
    const session = await api("POST", `/accounts/${account}/workers/scripts/site-a/assets-upload-session`,
      { body: JSON.stringify({ manifest }) });
    assert.deepEqual(session.json.result.buckets, [[hash]]);
    const files = new FormData();
    files.append(hash, Buffer.from(html).toString("base64"));
    const upload = await fetch(`${cloud.apiBaseUrl}/accounts/${account}/workers/assets/upload?base64=true`,
      { method: "POST", headers: { Authorization: `Bearer ${session.json.result.jwt}` }, body: files });
    const completion = (await upload.json()).result.jwt;
    const again = await api("POST", `/accounts/${account}/workers/scripts/site-a/assets-upload-session`,
      { body: JSON.stringify({ manifest }) });
    assert.deepEqual(again.json.result.buckets, []);
    // Each uploaded file is recorded once, under the paths that name it.
    const uploads = (await cloud.state()).assetUploads.filter((u) => u.script === "site-a");
    assert.deepEqual(uploads.map((u) => [u.hash, u.paths, u.bytes]), [[hash, ["/index.html"], html.length]]);

    const script = new FormData();
    script.append("metadata", JSON.stringify({ main_module: "index.js", compatibility_date: "2025-01-01",
      bindings: [{ type: "assets", name: "ASSETS" }], assets: { jwt: completion } }));
    script.append("index.js", new Blob([`export default { fetch(request, env) {
      return new URL(request.url).pathname === "/token" ? new Response(env.API_SECRET_TOKEN) : env.ASSETS.fetch(request);
    } };`], { type: "application/javascript+module" }), "index.js");
    const deployed = await fetch(`${cloud.apiBaseUrl}/accounts/${account}/workers/scripts/site-a`,
      { method: "PUT", headers: { Authorization: `Bearer ${cloud.token}` }, body: script });
    assert.equal(deployed.status, 200);
    assert.equal((await api("PUT", `/accounts/${account}/workers/scripts/missing/secrets`,
      { body: JSON.stringify({ name: "API_SECRET_TOKEN", text: "x", type: "secret_text" }) })).status, 404);
    await api("PUT", `/accounts/${account}/workers/scripts/site-a/secrets`,
      { body: JSON.stringify({ name: "API_SECRET_TOKEN", text: "s3cret", type: "secret_text" }) });
    const listed = await api("GET", `/accounts/${account}/workers/scripts/site-a/secrets`);
    assert.deepEqual(listed.json.result, [{ name: "API_SECRET_TOKEN", type: "secret_text" }]);
    assert.equal(await (await fetch(cloud.siteUrl("site-a", "/index.html"))).text(), html);
    assert.equal(await (await fetch(cloud.siteUrl("site-a", "/token"))).text(), "s3cret");

    // wrangler delete removes the service; its address stops answering.
    assert.equal((await api("DELETE", `/accounts/${account}/workers/services/site-a?force=true`)).status, 200);
    assert.equal((await fetch(cloud.siteUrl("site-a", "/index.html"))).status, 404);
    assert.equal((await api("DELETE", `/accounts/${account}/workers/services/site-a`)).status, 404);
  }],
  ["the edge reads run_worker_first as a boolean or as a list of path patterns", async () => {
    const files = { "/posts/gone/index.html": "<p>old</p>", "/posts/gone/photo.png": "png", "/kept/index.html": "<p>kept</p>" };
    const source = `export default { fetch() { return new Response("gone", { status: 404 }); } };`;
    const answers = async (script) => {
      const seen = [];
      for (const path of ["/posts/gone/", "/posts/gone/photo.png", "/kept/"]) {
        const reply = await fetch(cloud.siteUrl(script, path));
        seen.push(`${path} ${reply.status} ${await reply.text()}`);
      }
      return seen;
    };
    await deployWithAssets("first-list", files, source, { run_worker_first: ["/posts/gone/*", "!/posts/gone/photo.png"] });
    assert.deepEqual(await answers("first-list"),
      ["/posts/gone/ 404 gone", "/posts/gone/photo.png 200 png", "/kept/ 200 <p>kept</p>"]);
    await deployWithAssets("first-all", files, source, { run_worker_first: true });
    assert.deepEqual(await answers("first-all"),
      ["/posts/gone/ 404 gone", "/posts/gone/photo.png 404 gone", "/kept/ 404 gone"]);
    await deployWithAssets("first-none", files, source, {});
    assert.deepEqual(await answers("first-none"),
      ["/posts/gone/ 200 <p>old</p>", "/posts/gone/photo.png 200 png", "/kept/ 200 <p>kept</p>"]);
  }],
  ["a redeploy uploads a version that is served once a deployment names it", async () => {
    const scripts = `/accounts/${account}/workers/scripts/site-v`;
    const form = (text) => {
      const body = new FormData();
      body.append("metadata", JSON.stringify({ main_module: "index.js", compatibility_date: "2025-01-01" }));
      body.append("index.js", new Blob([`export default { fetch() { return new Response(${JSON.stringify(text)}); } };`],
        { type: "application/javascript+module" }), "index.js");
      return body;
    };
    const served = async () => (await fetch(cloud.siteUrl("site-v", "/"))).text();
    assert.equal((await api("PUT", scripts, { body: form("first") })).status, 200);
    const first = (await api("GET", `${scripts}/deployments`)).json.result.deployments;
    assert.equal(first.length, 1);

    const uploaded = await api("POST", `${scripts}/versions?bindings_inherit=strict`, { body: form("second") });
    const version = uploaded.json.result.id;
    assert.equal(await served(), "first", "an uploaded version is not served before its deployment");
    const deploy = (versions) => api("POST", `${scripts}/deployments`,
      { body: JSON.stringify({ strategy: "percentage", versions }), type: "application/json" });
    assert.equal((await deploy([{ version_id: "unknown", percentage: 100 }])).status, 400);
    assert.equal((await deploy([{ version_id: version, percentage: 50 }])).status, 400);
    assert.equal((await deploy([{ version_id: version, percentage: 100 }])).status, 200);
    assert.equal(await served(), "second");
    const listed = (await api("GET", `${scripts}/deployments`)).json.result.deployments;
    assert.deepEqual(listed[0].versions, [{ version_id: version, percentage: 100 }], "the newest deployment comes first");
    assert.equal((await api("GET", `${scripts}/versions/${version}`)).json.result.id, version);

    // The named deploy failure also stops a version upload.
    await cloud.fail("deploy");
    assert.equal((await api("POST", `${scripts}/versions`, { body: form("third") })).status, 500);
    assert.equal(await served(), "second");
  }],
  ["a held step waits unanswered until it is released, then answers as usual", async () => {
    const path = `/accounts/${account}/workers/scripts/held-site/secrets`;
    const put = (text) => api("PUT", path, { body: JSON.stringify({ name: "S", text }), type: "application/json" });
    const usual = (await put("a")).status;
    await cloud.hold("secret");
    let answered = false;
    const held = put("b").then((answer) => ((answered = true), answer));
    while (!(await cloud.held()).some((rule) => rule.route === "secret")) await new Promise((resolve) => setTimeout(resolve, 10));
    // Other requests pass meanwhile.
    assert.equal((await api("GET", "/memberships")).status, 200);
    assert.equal(answered, false, "the held request is not answered before its release");
    await cloud.release("secret");
    assert.equal((await held).status, usual);
    assert.deepEqual(await cloud.held(), []);
    // A hold catches one request: the next one passes.
    assert.equal((await put("c")).status, usual);
  }],
  ["the sign-in exchanges only the browser's code for the token", async () => {
    const token = (body) => fetch(`${cloud.apiOrigin}/oauth2/token`, { method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: new URLSearchParams(body) });
    const refused = await token({ grant_type: "authorization_code", code: "guessed", code_verifier: "v" });
    assert.equal(refused.status, 400);
    const granted = await token({ grant_type: "authorization_code", code: "fake-authorization-code", code_verifier: "v" });
    assert.equal((await granted.json()).access_token, cloud.token);
  }],
];

for (const [name, run] of rows) test(name, run);
