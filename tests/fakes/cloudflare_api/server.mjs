// A stand-in for the Cloudflare REST API v4 on 127.0.0.1, complete enough for
// the real pinned wrangler to run every command the program uses (whoami,
// accounts, D1, KV, R2, custom domains, deploy with static assets, secrets),
// and an edge that serves each deployed Worker under Miniflare with the data
// the REST routes wrote. Prints "<api port> <worker port>" on standard output
// once both servers listen.
//
//   node server.mjs [--token T] [--accounts N] [--data DIR] [--domain-pending-ms MS]
//        token default "test-token"; N accounts (default 1) with fixed ids;
//        DIR keeps Miniflare's storage and the uploaded assets (default: a
//        temporary folder removed on SIGTERM); an R2 custom domain stays
//        pending MS milliseconds (default 60000) after it was added
//
// wrangler reaches it with CLOUDFLARE_API_BASE_URL=http://127.0.0.1:<api port>/client/v4
// and CLOUDFLARE_API_TOKEN=<token>. The deployed Workers answer on
// http://127.0.0.1:<worker port>/<script name>/...; a path whose first part is
// no deployed script goes whole to the Worker deployed last, so a single site
// is also reached through a fixed origin.
//
// Tests look in and steer through the API port:
//   GET  /__state  (/__fake/state)   the whole state and every request seen
//   GET  /__fake/calls               the requests seen by both servers, oldest first,
//                                    each with its arrival and answer times (ms)
//   POST /__seed   {d1:[...], kv:[...], r2:[...], workers:[...], zones:[...],
//                   objects:[{account,bucket,key,body?}], accounts:[...],
//                   subdomains:{<account>: name or null}}
//                                    entries added: {account, ...fields}; an
//                                    account's workers.dev subdomain replaced
//   POST /__fail   (/__fake/fail)    {route?|method?, path?, status?, body?, times?}
//        answers the next `times` (default 1) matching requests with `status`
//        (default 500). `route` names a step: "deploy" (the script upload),
//        "secret" (wrangler secret put), "backup" (the Worker's /api/backup),
//        "assets-upload" (the static-assets session); or give `method` and a
//        `path` substring (API paths are matched below /client/v4; a path
//        starting "worker:" matches requests to the deployed Workers).
//   POST /__fake/reset-failures      forgets pending failures
//   POST /__fake/hold {route?|method?, path?}  the next matching request waits
//        (unanswered) until released, so that a test can act while a step of
//        the program is in flight
//   GET  /__fake/held                the holds whose request is waiting now
//   POST /__fake/release {route?|path?}  answers the held requests (all without body)
//   POST /__fake/activate-domains    every pending R2 custom domain becomes active
//   POST /__fake/lock-objects {objects:[{account,bucket,key}]}  those R2 objects
//        refuse deletion by the bulk route (as a locked object does)
//   POST /__fake/limits {tokenLifetime?, requestBudget?, requestWindow?}
//        tokenLifetime: seconds each OAuth access token lives (auth.mjs), null
//        for the fixed token; requestBudget: REST requests taken per
//        requestWindow seconds (default 300) before every route answers 429
//        (rate_limit.mjs), null for no limit
import http from "node:http";
import { randomUUID, randomBytes, createHash } from "node:crypto";
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { r2Api } from "./r2.mjs";
import { workerFirstRouting } from "./static_routing.mjs";
import { authenticationError, TokenBook } from "./auth.mjs";
import { numberedPage } from "./paging.mjs";
import { rateLimitedBody, RequestBudget } from "./rate_limit.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, "../../../ui");

function flag(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const token = flag("--token", "test-token");
const tokens = new TokenBook(token);
const budget = new RequestBudget();
const accountCount = Number(flag("--accounts", "1"));
const ownData = flag("--data", null) === null;
const dataDir = flag("--data", null) ?? mkdtempSync(join(tmpdir(), "qv-fake-cloudflare-"));
const base = "/client/v4";

// Fixed ids so that tests can name them: the first is 32 hex digits like a real one.
function accountId(index) {
  return index === 0 ? "0123456789abcdef0123456789abcdef" : `${index}`.padStart(32, "a");
}

const state = {
  accounts: Array.from({ length: accountCount }, (_, i) => ({
    id: accountId(i), name: i === 0 ? "Test Account" : `Test Account ${i + 1}` })),
  user: { id: "7c5dae5552338874e5053f2534d2767a", email: "tester@example.invalid" },
  // Each account's workers.dev subdomain; null for one that never chose one.
  subdomains: Object.fromEntries(Array.from({ length: accountCount }, (_, i) =>
    [accountId(i), i === 0 ? "fake-subdomain" : `fake-subdomain-${i + 1}`])),
  d1: [], kv: [], r2: [], workers: [], zones: [], objects: [], queries: [], domains: [],
  secrets: [], deployments: [], oauth: [], lockedObjects: [],
  // Every static-asset file uploaded: {account, script, hash, paths, bytes}.
  assetUploads: [],
  // Milliseconds requests spent waiting for the edge's runtime, mostly while it
  // took a new deployment: Cloudflare serves the previous one meanwhile, so a
  // bench subtracts this from what the client waited.
  edgeWaitMs: 0,
};
const requests = [];
const failures = [];
// {rule, waiting: [resolve], reached: bool}
const holds = [];

// ---- Answers ----

function envelope(result, resultInfo) {
  const body = { success: true, errors: [], messages: [], result };
  if (resultInfo) body.result_info = resultInfo;
  return body;
}

function errorEnvelope(code, message) {
  return { success: false, errors: [{ code, message }], messages: [], result: null };
}

function notFound(code, message) {
  return [404, errorEnvelope(code, message)];
}

// A copy the Miniflare proxy carries (it refuses a Buffer's shared pool).
function plainBytes(bytes) {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
}

// A raw answer (bytes with its own type), for KV values and R2 objects.
class Raw {
  constructor(status, bytes, headers = {}) {
    this.status = status;
    this.bytes = bytes;
    this.headers = headers;
  }
}

function send(response, status, body, headers = {}) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  response.writeHead(status, { "Content-Type": "application/json", ...headers });
  response.end(text);
}

// Pages of `items` as wrangler's listings ask for them; without per_page the
// whole list is one page.
function paged(items, query) {
  const perPage = Number(query.get("per_page") || items.length || 1);
  const page = Number(query.get("page") || 1);
  const slice = items.slice((page - 1) * perPage, page * perPage);
  return envelope(slice, { page, per_page: perPage, count: slice.length, total_count: items.length });
}

function ofAccount(list, account) {
  return list.filter((entry) => entry.account === account);
}

function strip(entry) {
  const { account, ...rest } = entry;
  return rest;
}

// A token of the JWT form wrangler reads the expiry from.
function jwt(claims) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
  return `${part({ alg: "HS256", typ: "JWT" })}.${part({ exp: Math.floor(Date.now() / 1000) + 3600, ...claims })}.${randomBytes(16).toString("base64url")}`;
}

// ---- The edge: Miniflare holding every database, namespace and bucket, and the deployed Workers ----

const bindingOf = {
  d1: (uuid) => `D1_${uuid.replace(/[^A-Za-z0-9]/g, "_")}`,
  kv: (id) => `KV_${id.replace(/[^A-Za-z0-9]/g, "_")}`,
  r2: (account, name) => `R2_${account}_${name.replace(/[^A-Za-z0-9]/g, "_")}`,
};
const r2Id = (account, name) => `${account}-${name}`;
const workerBinding = (id) => `W_${id.replace(/[^A-Za-z0-9]/g, "_")}`;
const storageWorker = "fake-cloudflare-storage";

class Edge {
  #mf = null;
  #dirty = true;
  #queue = Promise.resolve();

  changed() {
    this.#dirty = true;
  }

  // The real edge serves a deployment once the API has taken it; here the
  // runtime takes the new configuration at once, in the background, rather
  // than making the next request to any Worker wait for it. A failure is
  // left to that request, which tries again.
  prepare() {
    this.use(async () => {}, { counted: false }).catch(() => {});
  }

  options() {
    const d1Databases = Object.fromEntries(state.d1.map((db) => [bindingOf.d1(db.uuid), db.uuid]));
    const kvNamespaces = Object.fromEntries(state.kv.map((ns) => [bindingOf.kv(ns.id), ns.id]));
    const r2Buckets = Object.fromEntries(state.r2.map((bucket) =>
      [bindingOf.r2(bucket.account, bucket.name), r2Id(bucket.account, bucket.name)]));
    const deployed = state.workers.filter((w) => w.deployed);
    // The entry Worker hands each request to the deployed Worker it names, through a
    // service binding: Miniflare sends those through the Worker's static-assets router.
    const storage = {
      name: storageWorker,
      modules: true,
      script: `export default { fetch(request, env) {
        const name = request.headers.get("x-fake-cloudflare-worker") ?? "";
        const target = env["W_" + name.replace(/[^A-Za-z0-9]/g, "_")];
        if (!target) return new Response("There is nothing here yet", { status: 404 });
        const headers = new Headers(request.headers);
        headers.delete("x-fake-cloudflare-worker");
        return target.fetch(new Request(request, { headers }));
      } };`,
      compatibilityDate: "2025-01-01",
      d1Databases, kvNamespaces, r2Buckets,
      serviceBindings: Object.fromEntries(deployed.map((w) => [workerBinding(w.id), w.id])),
    };
    return {
      host: "127.0.0.1",
      port: 0,
      d1Persist: join(dataDir, "d1"),
      kvPersist: join(dataDir, "kv"),
      r2Persist: join(dataDir, "r2"),
      cachePersist: false,
      workers: [storage, ...deployed.map(workerOptions)],
    };
  }

  // Runs `work` with a Miniflare whose configuration matches the state, one at
  // a time; a COUNTED use adds its wait for the runtime to state.edgeWaitMs.
  use(work, { counted = true } = {}) {
    const asked = performance.now();
    const run = this.#queue.then(async () => {
      if (this.#dirty) {
        this.#dirty = false;
        try {
          if (!this.#mf) {
            const { Miniflare } = await import(
              pathToFileURL(join(ui, "node_modules/miniflare/dist/src/index.js")).href);
            this.#mf = new Miniflare(this.options());
            await this.#mf.ready;
          } else {
            await this.#mf.setOptions(this.options());
          }
        } catch (error) {
          // The next use tries again, from a fresh runtime.
          this.#dirty = true;
          const broken = this.#mf;
          this.#mf = null;
          await broken?.dispose().catch(() => {});
          throw error;
        }
      }
      if (counted) state.edgeWaitMs += performance.now() - asked;
      return work(this.#mf);
    });
    this.#queue = run.catch(() => {});
    return run;
  }

  async dispose() {
    await this.#queue;
    if (this.#mf) await this.#mf.dispose();
  }
}
const edge = new Edge();
const r2 = r2Api({ state, edge, bindingName: bindingOf.r2, storageWorker, envelope, errorEnvelope, Raw, plainBytes,
  parseJson, domainPendingMs: Number(flag("--domain-pending-ms", "60000")) });
const { bucketOf, r2Binding } = r2;

function workerOptions(worker) {
  const options = {
    name: worker.id,
    modulesRoot: join(dataDir, "scripts", worker.id),
    modules: worker.modules.map((module) => ({
      type: module.type, path: join(dataDir, "scripts", worker.id, module.name), contents: module.contents })),
    compatibilityDate: worker.compatibility_date || "2025-01-01",
    compatibilityFlags: worker.compatibility_flags || [],
    bindings: {},
    d1Databases: {}, kvNamespaces: {}, r2Buckets: {},
  };
  for (const binding of worker.bindings) {
    if (binding.type === "d1") options.d1Databases[binding.name] = binding.id ?? binding.database_id;
    else if (binding.type === "kv_namespace") options.kvNamespaces[binding.name] = binding.namespace_id;
    else if (binding.type === "r2_bucket") options.r2Buckets[binding.name] = r2Id(worker.account, binding.bucket_name);
    else if (binding.type === "plain_text" || binding.type === "secret_text") options.bindings[binding.name] = binding.text;
    else if (binding.type === "json") options.bindings[binding.name] = binding.json;
    else if (binding.type === "assets" && worker.assetsDirectory) {
      options.assets = { directory: worker.assetsDirectory, binding: binding.name,
        routerConfig: { has_user_worker: true, ...workerFirstRouting(worker.assetsConfig?.run_worker_first) },
        assetConfig: pick(worker.assetsConfig, ["html_handling", "not_found_handling"]) };
    }
  }
  if (!options.assets && worker.assetsDirectory) {
    options.assets = { directory: worker.assetsDirectory, routerConfig: { has_user_worker: true } };
  }
  for (const secret of ofAccount(state.secrets, worker.account).filter((s) => s.script === worker.id)) {
    options.bindings[secret.name] = secret.text;
  }
  return options;
}

function pick(object, keys) {
  const picked = {};
  for (const key of keys) if (object && object[key] !== undefined) picked[key] = object[key];
  return picked;
}

// ---- D1: statements run for real in Miniflare's databases ----

// Splits SQL text into statements at semicolons outside quotes, comments and
// trigger bodies (BEGIN … END).
function splitStatements(sql) {
  const statements = [];
  let current = "";
  let depth = 0;
  let i = 0;
  const word = () => /^[A-Za-z_]+/.exec(sql.slice(i))?.[0].toUpperCase();
  while (i < sql.length) {
    const c = sql[i];
    if (c === "'" || c === '"' || c === "`" || c === "[") {
      const close = c === "[" ? "]" : c;
      let end = i + 1;
      while (end < sql.length && !(sql[end] === close && sql[end + 1] !== close)) end += sql[end] === close ? 2 : 1;
      current += sql.slice(i, end + 1);
      i = end + 1;
    } else if (c === "-" && sql[i + 1] === "-") {
      const end = sql.indexOf("\n", i);
      i = end < 0 ? sql.length : end + 1;
      current += "\n";
    } else if (c === "/" && sql[i + 1] === "*") {
      const end = sql.indexOf("*/", i + 2);
      i = end < 0 ? sql.length : end + 2;
      current += " ";
    } else if (/[A-Za-z_]/.test(c) && !/[A-Za-z0-9_]/.test(sql[i - 1] ?? "")) {
      const w = word();
      if (w === "BEGIN" && /\bTRIGGER\b/i.test(current)) depth += 1;
      if (w === "END" && depth > 0) depth -= 1;
      current += sql.slice(i, i + w.length);
      i += w.length;
    } else if (c === ";" && depth === 0) {
      if (current.trim()) statements.push(current.trim());
      current = "";
      i += 1;
    } else {
      current += c;
      i += 1;
    }
  }
  if (current.trim()) statements.push(current.trim());
  return statements;
}

function statementMeta(meta = {}) {
  return { duration: meta.duration ?? 0.1, changes: meta.changes ?? 0, last_row_id: meta.last_row_id ?? 0,
    changed_db: (meta.changes ?? 0) > 0, size_after: meta.size_after ?? 0, rows_read: meta.rows_read ?? 0,
    rows_written: meta.rows_written ?? 0, served_by_region: "WEUR", served_by_primary: true };
}

async function runD1(account, idOrName, body, raw) {
  const db = ofAccount(state.d1, account).find((entry) => entry.uuid === idOrName || entry.name === idOrName);
  if (!db) return notFound(7404, "The database could not be found");
  const sql = String(body.sql ?? "");
  state.queries.push({ account, uuid: db.uuid, sql, params: body.params ?? [] });
  const params = Array.isArray(body.params) ? body.params : [];
  // The API's schema types every bound value as a string.
  if (params.some((value) => typeof value !== "string")) {
    return [400, errorEnvelope(7400, "The request is malformed: params must be an array of strings")];
  }
  const statements = params.length > 0 ? [sql] : splitStatements(sql);
  try {
    return await edge.use(async (mf) => {
      const database = await mf.getD1Database(bindingOf.d1(db.uuid), storageWorker);
      const prepared = statements.map((text, index) =>
        index === 0 && params.length > 0 ? database.prepare(text).bind(...params) : database.prepare(text));
      if (prepared.length === 0) return envelope([]);
      const results = raw ? await Promise.all(prepared.map((p) => p.raw({ columnNames: true })))
        : await database.batch(prepared);
      return envelope(results.map((result) => raw
        ? { results: { columns: result[0] ?? [], rows: result.slice(1) }, success: true, meta: statementMeta() }
        : { results: result.results ?? [], success: true, meta: statementMeta(result.meta) }));
    });
  } catch (error) {
    return [400, errorEnvelope(7500, `${String(error.message ?? error)}: SQLITE_ERROR`)];
  }
}

// ---- KV: values kept in Miniflare's namespaces ----

function namespaceOf(account, id) {
  return ofAccount(state.kv, account).find((ns) => ns.id === id);
}

async function kvBinding(mf, id) {
  return mf.getKVNamespace(bindingOf.kv(id), storageWorker);
}

async function putKv(m, q, request, bytes) {
  if (!namespaceOf(m[1], m[2])) return notFound(10013, "namespace not found");
  let value = bytes;
  let metadata;
  const type = request.headers["content-type"] ?? "";
  if (type.startsWith("multipart/form-data")) {
    const form = await formOf(request, bytes);
    const part = form.get("value");
    value = Buffer.from(typeof part === "string" ? part : await part.arrayBuffer());
    const meta = form.get("metadata");
    if (meta) metadata = JSON.parse(typeof meta === "string" ? meta : await meta.text());
  }
  const options = {};
  if (metadata !== undefined) options.metadata = metadata;
  if (q.get("expiration")) options.expiration = Number(q.get("expiration"));
  if (q.get("expiration_ttl")) options.expirationTtl = Number(q.get("expiration_ttl"));
  await edge.use(async (mf) => (await kvBinding(mf, m[2])).put(decodeURIComponent(m[3]), plainBytes(value), options));
  return envelope({});
}

async function getKv(m) {
  if (!namespaceOf(m[1], m[2])) return notFound(10013, "namespace not found");
  const value = await edge.use(async (mf) =>
    (await kvBinding(mf, m[2])).get(decodeURIComponent(m[3]), "arrayBuffer"));
  if (value === null) return notFound(10009, "get: 'key not found'");
  return new Raw(200, Buffer.from(value), { "Content-Type": "application/octet-stream" });
}

async function deleteKv(m) {
  if (!namespaceOf(m[1], m[2])) return notFound(10013, "namespace not found");
  await edge.use(async (mf) => (await kvBinding(mf, m[2])).delete(decodeURIComponent(m[3])));
  return envelope({});
}

async function listKv(m, q) {
  if (!namespaceOf(m[1], m[2])) return notFound(10013, "namespace not found");
  const listed = await edge.use(async (mf) => (await kvBinding(mf, m[2])).list({
    prefix: q.get("prefix") ?? undefined, cursor: q.get("cursor") || undefined,
    limit: Number(q.get("limit") || 1000) }));
  const keys = listed.keys.map((key) => ({ name: key.name,
    ...(key.expiration ? { expiration: key.expiration } : {}),
    ...(key.metadata !== undefined ? { metadata: key.metadata } : {}) }));
  return envelope(keys, { count: keys.length, cursor: listed.list_complete ? "" : listed.cursor });
}

async function bulkDeleteKv(m, q, request, bytes) {
  if (!namespaceOf(m[1], m[2])) return notFound(10013, "namespace not found");
  const keys = parseJson(bytes.toString("utf8"));
  await edge.use(async (mf) => {
    const namespace = await kvBinding(mf, m[2]);
    for (const key of Array.isArray(keys) ? keys : []) await namespace.delete(typeof key === "string" ? key : key.name);
  });
  return envelope({ successful_key_count: Array.isArray(keys) ? keys.length : 0, unsuccessful_keys: [] });
}

// ---- Workers: scripts, static assets, secrets ----

const uploadSessions = new Map(); // session jwt -> {account, script, manifest, missing:Set}
const completions = new Map(); // completion jwt -> {account, script, manifest}

function blobPath(hash) {
  return join(dataDir, "blobs", hash);
}

function scriptOf(account, name) {
  return ofAccount(state.workers, account).find((worker) => worker.id === name);
}

function scriptResult(worker) {
  return { id: worker.id, etag: worker.etag, created_on: worker.created_on, modified_on: worker.modified_on,
    usage_model: "standard", handlers: ["fetch"], compatibility_date: worker.compatibility_date,
    has_assets: Boolean(worker.assetsDirectory), has_modules: true, tag: worker.tag };
}

function startUploadSession(m, q, request, bytes) {
  const { manifest = {} } = parseJson(bytes.toString("utf8"));
  const hashes = [...new Set(Object.values(manifest).map((entry) => entry.hash))];
  const missing = hashes.filter((hash) => !existsSync(blobPath(hash)));
  const completion = jwt({ kind: "completion" });
  completions.set(completion, { account: m[1], script: m[2], manifest });
  if (missing.length === 0) return envelope({ jwt: completion, buckets: [] });
  const session = jwt({ kind: "upload" });
  const pathsByHash = new Map();
  for (const [path, entry] of Object.entries(manifest)) pathsByHash.set(entry.hash, [...(pathsByHash.get(entry.hash) ?? []), path]);
  uploadSessions.set(session, { account: m[1], script: m[2], missing: new Set(missing), completion, pathsByHash });
  const buckets = [];
  for (let i = 0; i < missing.length; i += 10) buckets.push(missing.slice(i, i + 10));
  return envelope({ jwt: session, buckets });
}

async function uploadAssets(m, q, request, bytes) {
  const bearer = (request.headers.authorization ?? "").replace(/^Bearer /, "");
  const session = uploadSessions.get(bearer);
  if (!session || session.account !== m[1]) return [401, errorEnvelope(10000, "Authentication error")];
  const form = await formOf(request, bytes);
  mkdirSync(join(dataDir, "blobs"), { recursive: true });
  for (const [hash, file] of form.entries()) {
    const text = typeof file === "string" ? file : await file.text();
    const blob = q.get("base64") === "true" ? Buffer.from(text, "base64") : Buffer.from(text);
    writeFileSync(blobPath(hash), blob);
    session.missing.delete(hash);
    state.assetUploads.push({ account: session.account, script: session.script, hash,
      paths: session.pathsByHash.get(hash) ?? [], bytes: blob.length });
  }
  return [201, envelope(session.missing.size === 0 ? { jwt: session.completion } : {})];
}

// The assets of a completed session as a folder Miniflare serves.
function materialiseAssets(account, script, manifest) {
  const folder = join(dataDir, "assets", account, script, randomUUID());
  for (const [path, entry] of Object.entries(manifest)) {
    const target = join(folder, path);
    if (!target.startsWith(folder + "/")) continue;
    mkdirSync(dirname(target), { recursive: true });
    // Blobs are written once under their hash and never changed: a link
    // costs far less than a copy, which at every deployment of a site of
    // thousands of files made the fake slower than the program it measures.
    try {
      linkSync(blobPath(entry.hash), target);
    } catch {
      copyFileSync(blobPath(entry.hash), target);
    }
  }
  mkdirSync(folder, { recursive: true });
  return folder;
}

// The Worker a script or version upload describes (modules, bindings, assets),
// or the error answer for an upload the API refuses.
async function workerOfUpload(account, name, request, bytes) {
  const form = await formOf(request, bytes);
  const metadataPart = form.get("metadata");
  const metadata = parseJson(typeof metadataPart === "string" ? metadataPart : await metadataPart.text());
  const modules = [];
  for (const [field, part] of form.entries()) {
    if (field === "metadata" || typeof part === "string") continue;
    const type = part.type.startsWith("application/javascript+module") ? "ESModule"
      : part.type.startsWith("application/javascript") ? "CommonJS"
        : part.type.startsWith("application/wasm") ? "CompiledWasm"
          : part.type.startsWith("text/") ? "Text" : "Data";
    const contents = type === "ESModule" || type === "CommonJS" || type === "Text"
      ? await part.text() : new Uint8Array(await part.arrayBuffer());
    modules.push({ name: part.name || field, type, contents });
  }
  const main = metadata.main_module ?? metadata.body_part;
  modules.sort((a, b) => (a.name === main ? -1 : b.name === main ? 1 : 0));
  if (modules.length === 0) return { error: [400, errorEnvelope(10021, "No modules in the upload")] };

  let assetsDirectory = null;
  if (metadata.assets?.jwt) {
    const completed = completions.get(metadata.assets.jwt);
    if (!completed || completed.account !== account) {
      return { error: [400, errorEnvelope(10200, "The assets completion token is not valid")] };
    }
    assetsDirectory = materialiseAssets(account, name, completed.manifest);
  }
  const now = new Date().toISOString();
  const previous = scriptOf(account, name);
  const inherited = previous?.assetsDirectory && !metadata.assets?.jwt ? previous.assetsDirectory : null;
  const bindings = metadata.bindings ?? [];
  return { worker: {
    account, id: name, etag: randomBytes(16).toString("hex"), tag: previous?.tag ?? randomBytes(16).toString("hex"),
    created_on: previous?.created_on ?? now, modified_on: now, deployed: true,
    compatibility_date: metadata.compatibility_date, compatibility_flags: metadata.compatibility_flags ?? [],
    bindings: bindings.filter((b) => b.type !== "secret_text" && b.type !== "inherit"),
    uploadedSecrets: bindings.filter((b) => b.type === "secret_text"),
    modules, assetsDirectory: assetsDirectory ?? inherited,
    assetsConfig: metadata.assets?.config ?? previous?.assetsConfig, subdomain: previous?.subdomain ?? true,
    assetPaths: Object.keys(completions.get(metadata.assets?.jwt)?.manifest ?? {}),
  } };
}

// Makes `worker` the one its script's address serves.
function serveWorker(worker) {
  const { account, id: name } = worker;
  // Secrets given with the upload are kept like those set one at a time.
  for (const binding of worker.uploadedSecrets) setSecret(account, name, binding);
  const previous = scriptOf(account, name);
  if (previous) worker.subdomain = previous.subdomain;
  state.workers = state.workers.filter((entry) => entry !== previous);
  state.workers.push(worker);
  state.deployments.push({ account, script: name, at: worker.modified_on, assets: worker.assetPaths });
  lastDeployed = worker;
  everDeployed.add(name);
  edge.changed();
  edge.prepare();
}

// ---- Versions and deployments: an uploaded version is served once a deployment names it ----

let versions = []; // {account, script, id, number, created_on, worker}
let versionDeployments = []; // {account, script, id, created_on, versions:[{version_id, percentage}], annotations}

function addVersion(worker) {
  const number = versions.filter((v) => v.account === worker.account && v.script === worker.id).length + 1;
  const version = { account: worker.account, script: worker.id, id: randomUUID(), number,
    created_on: worker.modified_on, worker };
  versions.push(version);
  return version;
}

function addDeployment(account, script, shares, annotations = {}) {
  const deployment = { account, script, id: randomUUID(), created_on: new Date().toISOString(),
    source: "wrangler", strategy: "percentage", versions: shares, annotations };
  versionDeployments.push(deployment);
  return deployment;
}

function versionResult(version) {
  const { worker } = version;
  return { id: version.id, number: version.number,
    metadata: { created_on: version.created_on, modified_on: version.created_on, source: "wrangler",
      author_email: state.user.email, has_preview: false },
    annotations: {},
    resources: {
      script: { etag: worker.etag, handlers: ["fetch"], last_deployed_from: "wrangler" },
      script_runtime: { compatibility_date: worker.compatibility_date, compatibility_flags: worker.compatibility_flags,
        usage_model: "standard", limits: {} },
      bindings: worker.bindings,
    },
    startup_time_ms: 1 };
}

function deploymentResult({ account, script, ...deployment }) {
  return deployment;
}

async function uploadScript(m, q, request, bytes) {
  const made = await workerOfUpload(m[1], m[2], request, bytes);
  if (made.error) return made.error;
  serveWorker(made.worker);
  const version = addVersion(made.worker);
  addDeployment(m[1], m[2], [{ version_id: version.id, percentage: 100 }]);
  return envelope(scriptResult(made.worker));
}

async function uploadVersion(m, q, request, bytes) {
  const made = await workerOfUpload(m[1], m[2], request, bytes);
  if (made.error) return made.error;
  return envelope(versionResult(addVersion(made.worker)));
}

// A deployment of versions in shares adding up to 100. The fake edge cannot
// split traffic: the version with the largest share is the one served.
function deployVersions(m, q, request, bytes) {
  const [, account, script] = m;
  const body = parseJson(bytes.toString("utf8"));
  const shares = Array.isArray(body.versions) ? body.versions : [];
  const named = shares.map((share) =>
    versions.find((v) => v.account === account && v.script === script && v.id === share.version_id));
  if (shares.length === 0 || named.some((v) => !v)) {
    return [400, errorEnvelope(10223, "A version of the deployment does not exist for this Worker.")];
  }
  if (shares.reduce((sum, share) => sum + Number(share.percentage), 0) !== 100) {
    return [400, errorEnvelope(10224, "The versions' percentages must add up to 100.")];
  }
  const largest = shares.reduce((best, share, index) =>
    Number(share.percentage) > Number(shares[best].percentage) ? index : best, 0);
  serveWorker(named[largest].worker);
  const deployment = addDeployment(account, script,
    shares.map((share) => ({ version_id: share.version_id, percentage: Number(share.percentage) })), body.annotations);
  return envelope(deploymentResult(deployment));
}

function versionsOf(m) {
  return versions.filter((v) => v.account === m[1] && v.script === m[2]).reverse();
}

function setSecret(account, script, body) {
  state.secrets = state.secrets.filter((s) => !(s.account === account && s.script === script && s.name === body.name));
  state.secrets.push({ account, script, name: body.name, text: body.text, type: body.type ?? "secret_text" });
}

function putSecret(m, q, request, bytes) {
  const worker = scriptOf(m[1], m[2]);
  if (!worker) return notFound(10007, "This Worker does not exist on your account.");
  const body = parseJson(bytes.toString("utf8"));
  setSecret(m[1], m[2], body);
  edge.changed();
  return envelope({ name: body.name, type: body.type ?? "secret_text" });
}

function deleteScript(m) {
  const worker = scriptOf(m[1], m[2]);
  if (!worker) return notFound(10007, "This Worker does not exist on your account.");
  state.workers = state.workers.filter((entry) => entry !== worker);
  state.secrets = state.secrets.filter((s) => !(s.account === m[1] && s.script === m[2]));
  versions = versions.filter((v) => !(v.account === m[1] && v.script === m[2]));
  versionDeployments = versionDeployments.filter((d) => !(d.account === m[1] && d.script === m[2]));
  if (lastDeployed === worker) lastDeployed = state.workers.filter((w) => w.deployed).at(-1) ?? null;
  edge.changed();
  return envelope(null);
}

function serviceOf(m) {
  const worker = scriptOf(m[1], m[2]);
  if (!worker) return notFound(10090, "This Worker does not exist on your account.");
  return envelope({ id: worker.id, default_environment: { environment: "production", created_on: worker.created_on,
    modified_on: worker.modified_on, script: scriptResult(worker) }, created_on: worker.created_on,
    modified_on: worker.modified_on });
}

let lastDeployed = null;
const everDeployed = new Set();

// ---- The OAuth server of `wrangler login` and `logout` ----
//
// WRANGLER_AUTH_URL=<api>/oauth2/auth, WRANGLER_TOKEN_URL=<api>/oauth2/token,
// WRANGLER_REVOKE_URL=<api>/oauth2/revoke. The browser's part (the user
// granting access) is played by tests/fakes/xdg_open; the code it brings back
// is exchanged here for the fake's own API token, so the signed-in wrangler
// reaches the other routes.

function oauth(path, bytes) {
  const form = new URLSearchParams(bytes.toString("utf8"));
  if (path === "/oauth2/token") {
    const grant = form.get("grant_type");
    const known = grant === "authorization_code" ? form.get("code") === oauthCode && form.get("code_verifier")
      : grant === "refresh_token" && form.get("refresh_token") === oauthRefreshToken;
    if (!known) return [400, { error: "invalid_grant" }];
    state.oauth.push({ grant, at: Date.now() });
    return [200, { ...tokens.grant(), refresh_token: oauthRefreshToken, token_type: "bearer",
      scope: "account:read user:read workers:write d1:write offline_access" }];
  }
  if (path === "/oauth2/revoke") {
    state.oauth.push({ grant: "revoke", token: form.get("token"), at: Date.now() });
    return [200, {}];
  }
  return [404, { error: "not_found" }];
}
const oauthCode = "fake-authorization-code";
const oauthRefreshToken = "fake-refresh-token";

// ---- The routes ----

const account = "([^/]+)";
const accountOf = (a) => ({ id: a.id, name: a.name, type: "standard", settings: {}, created_on: "2025-01-01T00:00:00Z" });
const routes = [
  ["GET", /^\/user$/, () => envelope(state.user)],
  ["GET", /^\/user\/tokens\/verify$/, () => envelope({ id: "fake-token-id", status: "active" })],
  ["GET", /^\/accounts\/([^/]+)\/tokens\/verify$/, () => envelope({ id: "fake-token-id", status: "active" })],
  ["GET", /^\/memberships$/, (m, q) => paged(state.accounts.map((a) => ({ id: `membership-${a.id}`,
    status: "accepted", account: { id: a.id, name: a.name }, roles: ["Super Administrator - All Privileges"] })), q)],
  ["GET", /^\/accounts$/, (m, q) => paged(state.accounts.map(accountOf), q)],
  // Account Details: the same account object as the listing.
  ["GET", /^\/accounts\/([^/]+)$/, (m) => {
    const found = state.accounts.find((a) => a.id === m[1]);
    return found ? envelope(accountOf(found)) : notFound(7003, "Could not route to the account");
  }],

  ["GET", /^\/accounts\/([^/]+)\/d1\/database$/, (m, q) => {
    const name = q.get("name");
    return paged(ofAccount(state.d1, m[1]).filter((db) => !name || db.name === name).map(strip), q);
  }],
  ["POST", /^\/accounts\/([^/]+)\/d1\/database$/, (m, q, r, bytes) => {
    const body = parseJson(bytes.toString("utf8"));
    if (ofAccount(state.d1, m[1]).some((db) => db.name === body.name)) {
      return [400, errorEnvelope(7502, "A database with that name already exists")];
    }
    const db = { account: m[1], uuid: randomUUID(), name: body.name, version: "production",
      created_at: new Date().toISOString(), num_tables: 0, file_size: 0 };
    state.d1.push(db);
    edge.changed();
    return envelope(strip(db));
  }],
  ["GET", /^\/accounts\/([^/]+)\/d1\/database\/([^/]+)$/, (m) => {
    const db = ofAccount(state.d1, m[1]).find((entry) => entry.uuid === m[2] || entry.name === m[2]);
    return db ? envelope(strip(db)) : notFound(7404, "The database could not be found");
  }],
  ["DELETE", /^\/accounts\/([^/]+)\/d1\/database\/([^/]+)$/, (m) => {
    const db = ofAccount(state.d1, m[1]).find((entry) => entry.uuid === m[2]);
    if (!db) return notFound(7404, "The database could not be found");
    state.d1 = state.d1.filter((entry) => entry !== db);
    edge.changed();
    return envelope(null);
  }],
  ["POST", /^\/accounts\/([^/]+)\/d1\/database\/([^/]+)\/(query|raw)$/, (m, q, r, bytes) =>
    runD1(m[1], m[2], parseJson(bytes.toString("utf8")), m[3] === "raw")],

  ["GET", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces$/, (m, q) => paged(ofAccount(state.kv, m[1]).map(strip), q)],
  ["POST", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces$/, (m, q, r, bytes) => {
    const body = parseJson(bytes.toString("utf8"));
    if (ofAccount(state.kv, m[1]).some((ns) => ns.title === body.title)) {
      return [400, errorEnvelope(10014, "A namespace with this account ID and title already exists.")];
    }
    const namespace = { account: m[1], id: randomBytes(16).toString("hex"), title: body.title,
      supports_url_encoding: true };
    state.kv.push(namespace);
    edge.changed();
    return envelope(strip(namespace));
  }],
  ["GET", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces\/([^/]+)\/keys$/, listKv],
  ["PUT", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces\/([^/]+)\/values\/(.+)$/, putKv],
  ["GET", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces\/([^/]+)\/values\/(.+)$/, getKv],
  ["DELETE", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces\/([^/]+)\/values\/(.+)$/, deleteKv],
  ["POST", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces\/([^/]+)\/bulk\/delete$/, bulkDeleteKv],
  ["DELETE", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces\/([^/]+)\/bulk$/, bulkDeleteKv],

  ...r2.routes,

  // Undocumented, and paged: 10 services a page unless asked for more.
  ["GET", /^\/accounts\/([^/]+)\/workers\/services$/, (m, q) =>
    numberedPage(ofAccount(state.workers, m[1]).map((w) => serviceOf([, w.account, w.id]).result), q, 10)],
  ["GET", /^\/accounts\/([^/]+)\/workers\/services\/([^/]+)$/, serviceOf],
  ["GET", /^\/accounts\/([^/]+)\/workers\/scripts$/, (m) => envelope(ofAccount(state.workers, m[1]).map(scriptResult))],
  ["POST", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/assets-upload-session$/, startUploadSession],
  ["POST", /^\/accounts\/([^/]+)\/workers\/assets\/upload$/, uploadAssets],
  ["PUT", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)$/, uploadScript],
  ["DELETE", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)$/, deleteScript],
  // `wrangler delete` removes the service, not the script.
  ["DELETE", /^\/accounts\/([^/]+)\/workers\/services\/([^/]+)$/, deleteScript],
  ["PUT", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/secrets$/, putSecret],
  ["GET", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/secrets$/, (m) =>
    envelope(state.secrets.filter((s) => s.account === m[1] && s.script === m[2]).map((s) => ({ name: s.name, type: s.type })))],
  ["GET", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/settings$/, (m) => {
    const worker = scriptOf(m[1], m[2]);
    return worker ? envelope({ bindings: worker.bindings, compatibility_date: worker.compatibility_date,
      compatibility_flags: worker.compatibility_flags, logpush: false, placement: {}, tags: [], tail_consumers: [],
      usage_model: "standard" }) : notFound(10007, "This Worker does not exist on your account.");
  }],
  ["PATCH", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/settings$/, () => envelope({})],
  ["GET", /^\/accounts\/([^/]+)\/workers\/subdomain$/, (m) => state.subdomains[m[1]]
    ? envelope({ subdomain: state.subdomains[m[1]] }) : notFound(10007, "workers.api.error.not_found")],
  ["GET", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/subdomain$/, (m) => {
    const worker = scriptOf(m[1], m[2]);
    return worker ? envelope({ enabled: worker.subdomain !== false, previews_enabled: false })
      : notFound(10007, "This Worker does not exist on your account.");
  }],
  ["POST", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/subdomain$/, (m, q, r, bytes) => {
    const worker = scriptOf(m[1], m[2]);
    if (worker) worker.subdomain = parseJson(bytes.toString("utf8")).enabled !== false;
    return envelope({ enabled: true, previews_enabled: false });
  }],
  ["GET", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/schedules$/, () => envelope({ schedules: [] })],
  ["PUT", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/schedules$/, () => envelope({ schedules: [] })],
  ["GET", /^\/accounts\/([^/]+)\/workers\/deployments\/by-script\/([^/]+)$/, () => envelope({ latest: {}, items: [] })],
  ["GET", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/deployments$/, (m) => envelope({ deployments:
    versionDeployments.filter((d) => d.account === m[1] && d.script === m[2]).reverse().map(deploymentResult) })],
  ["POST", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/deployments$/, deployVersions],
  ["GET", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/versions$/, (m) =>
    envelope({ items: versionsOf(m).map(versionResult) })],
  ["POST", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/versions$/, uploadVersion],
  ["GET", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/versions\/([^/]+)$/, (m) => {
    const version = versionsOf(m).find((v) => v.id === m[3]);
    return version ? envelope(versionResult(version)) : notFound(10220, "The version does not exist.");
  }],
  ["PATCH", /^\/accounts\/([^/]+)\/workers\/scripts\/([^/]+)\/script-settings$/, () => envelope({})],
  ["GET", /^\/accounts\/([^/]+)\/workers\/durable_objects\/namespaces$/, () => envelope([])],
  ["GET", /^\/accounts\/([^/]+)\/workers\/domains$/, () => envelope([])],
  ["GET", /^\/accounts\/([^/]+)\/workers\/workers\/([^/]+)$/, (m) => {
    const worker = scriptOf(m[1], m[2]);
    return worker ? envelope({ id: worker.id, name: worker.id }) : notFound(10007, "This Worker does not exist on your account.");
  }],
  ["GET", /^\/zones$/, (m, q) => envelope(state.zones.filter((zone) =>
    (!q.get("name") || zone.name === q.get("name")) && (!q.get("status") || zone.status === q.get("status"))))],
  ["GET", /^\/zones\/([^/]+)\/workers\/routes$/, () => envelope([])],
];

// Named steps tests make fail.
const namedFailures = {
  deploy: { method: ["PUT", "POST"], pattern: /^\/accounts\/[^/]+\/workers\/scripts\/[^/]+(\/versions)?$/ },
  secret: { method: "PUT", pattern: /^\/accounts\/[^/]+\/workers\/scripts\/[^/]+\/secrets$/ },
  "assets-upload": { method: "POST", pattern: /^\/accounts\/[^/]+\/workers\/scripts\/[^/]+\/assets-upload-session$/ },
  backup: { method: "POST", pattern: /^worker:\/[^/]+\/api\/backup$|^worker:\/api\/backup$/ },
};

function matchesRule(rule, method, path) {
  const named = rule.route ? namedFailures[rule.route] : null;
  if (named) return [rule.method ?? named.method].flat().includes(method) && named.pattern.test(path);
  return (!rule.method || rule.method === method) && rule.path !== undefined && path.includes(rule.path);
}

// Waits while a hold matches the request; a hold catches one request.
async function waitIfHeld(method, path) {
  const hold = holds.find((h) => !h.reached && matchesRule(h.rule, method, path));
  if (!hold) return;
  hold.reached = true;
  await new Promise((resolve) => hold.waiting.push(resolve));
}

function release(rule) {
  for (let i = holds.length - 1; i >= 0; --i) {
    const hold = holds[i];
    if (rule.route && hold.rule.route !== rule.route) continue;
    if (rule.path && hold.rule.path !== rule.path) continue;
    holds.splice(i, 1);
    for (const resolve of hold.waiting) resolve();
  }
}

function takeFailure(method, path) {
  const at = failures.findIndex((f) => {
    const named = f.route ? namedFailures[f.route] : null;
    if (named) return [f.method ?? named.method].flat().includes(method) && named.pattern.test(path);
    return (!f.method || f.method === method) && f.path !== undefined && path.includes(f.path);
  });
  if (at < 0) return null;
  const chosen = failures[at];
  chosen.times = (chosen.times ?? 1) - 1;
  if (chosen.times <= 0) failures.splice(at, 1);
  return chosen;
}

function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks)));
  });
}

function parseJson(text) {
  try {
    return text ? JSON.parse(text) : {};
  } catch {
    return {};
  }
}

async function formOf(request, bytes) {
  return new Response(bytes, { headers: { "Content-Type": request.headers["content-type"] } }).formData();
}

// `arrived` is when the request came, `at` when it was answered.
function record(server, request, url, status) {
  requests.push({ server, method: request.method, path: url.pathname, query: url.search,
    authorization: request.headers.authorization ?? null, status, arrived: arrivals.get(request), at: Date.now() });
}
const arrivals = new WeakMap();

async function control(url, bytes, response) {
  const path = url.pathname.replace(/^\/__fake\//, "/__");
  if (path === "/__state") return send(response, 200, { ...state, requests }), true;
  if (path === "/__calls") return send(response, 200, requests), true;
  if (path === "/__seed") {
    const seed = parseJson(bytes.toString("utf8"));
    const objects = seed.objects ?? [];
    Object.assign(state.subdomains, seed.subdomains ?? {});
    delete seed.objects;
    delete seed.subdomains;
    for (const [name, entries] of Object.entries(seed)) state[name]?.push(...entries);
    edge.changed();
    for (const object of objects) {
      const bucket = bucketOf(object.account, object.bucket);
      if (!bucket) continue;
      await edge.use(async (mf) => (await r2Binding(mf, object.account, object.bucket))
        .put(object.key, object.body ?? "x".repeat(object.size ?? 0)));
    }
    return send(response, 200, { ok: true }), true;
  }
  if (r2.control(path, parseJson(bytes.toString("utf8")))) return send(response, 200, { ok: true }), true;
  if (path === "/__fail") {
    failures.push(parseJson(bytes.toString("utf8")));
    return send(response, 200, { ok: true }), true;
  }
  if (path === "/__limits") {
    const limits = parseJson(bytes.toString("utf8"));
    if ("tokenLifetime" in limits) tokens.setLifetime(limits.tokenLifetime);
    if ("requestBudget" in limits) budget.set({ budget: limits.requestBudget, windowSeconds: limits.requestWindow ?? 300 });
    return send(response, 200, { ok: true }), true;
  }
  if (path === "/__reset-failures") {
    failures.length = 0;
    return send(response, 200, { ok: true }), true;
  }
  if (path === "/__hold") {
    holds.push({ rule: parseJson(bytes.toString("utf8")), waiting: [], reached: false });
    return send(response, 200, { ok: true }), true;
  }
  if (path === "/__held") return send(response, 200, holds.filter((h) => h.reached).map((h) => h.rule)), true;
  if (path === "/__release") {
    release(parseJson(bytes.toString("utf8")));
    return send(response, 200, { ok: true }), true;
  }
  return false;
}

async function handleApi(request, response) {
  arrivals.set(request, Date.now());
  const url = new URL(request.url, "http://127.0.0.1");
  const bytes = await readBody(request);
  if (url.pathname.startsWith("/__") && (await control(url, bytes, response))) return;

  const answer = (status, body, headers) => {
    record("api", request, url, status);
    if (body instanceof Raw) {
      response.writeHead(body.status, body.headers);
      return response.end(body.bytes);
    }
    return send(response, status, body, headers);
  };
  if (url.pathname.startsWith("/oauth2/")) return answer(...oauth(url.pathname, bytes));
  if (!url.pathname.startsWith(base)) return answer(404, errorEnvelope(7000, "No route for that URI"));
  const path = url.pathname.slice(base.length);
  const wait = budget.take();
  if (wait !== null) return answer(429, rateLimitedBody, { "retry-after": String(wait) });

  await waitIfHeld(request.method, path);
  const failure = takeFailure(request.method, path);
  if (failure) return answer(failure.status ?? 500, failure.body ?? errorEnvelope(10000, "Injected failure"));
  // The assets upload carries the session's own token.
  const isAssetsUpload = /^\/accounts\/[^/]+\/workers\/assets\/upload$/.test(path);
  if (!isAssetsUpload && !tokens.accepts(request.headers.authorization)) return answer(...authenticationError);
  for (const [method, pattern, route] of routes) {
    const match = method === request.method && pattern.exec(path);
    if (!match) continue;
    const result = await route(match, url.searchParams, request, bytes);
    if (result instanceof Raw) return answer(result.status, result);
    return Array.isArray(result) ? answer(result[0], result[1]) : answer(200, result);
  }
  answer(404, errorEnvelope(7003, `No route for ${request.method} ${path}`));
}

// ---- The deployed Workers ----

async function handleWorker(request, response) {
  arrivals.set(request, Date.now());
  const url = new URL(request.url, "http://127.0.0.1");
  const bytes = await readBody(request);
  const [, first, ...rest] = url.pathname.split("/");
  const deployed = state.workers.filter((w) => w.deployed);
  let worker = deployed.find((w) => w.id === first);
  const path = worker ? `/${rest.join("/")}` : url.pathname;
  // A removed Worker's address stops answering; any other path is the last one's.
  if (!worker && !everDeployed.has(first)) worker = lastDeployed;
  await waitIfHeld(request.method, `worker:${url.pathname}`);
  const failure = takeFailure(request.method, `worker:${url.pathname}`);
  if (failure) {
    record("worker", request, url, failure.status ?? 500);
    return send(response, failure.status ?? 500, failure.body ?? { error: "Injected failure" });
  }
  if (!worker) {
    record("worker", request, url, 404);
    response.writeHead(404, { "Content-Type": "text/plain" });
    return response.end("There is nothing here yet");
  }
  const headers = new Headers();
  for (const [name, value] of Object.entries(request.headers)) {
    if (name !== "host" && name !== "connection" && name !== "content-length") headers.set(name, String(value));
  }
  const target = `http://${request.headers.host ?? "127.0.0.1"}${path}${url.search}`;
  const answer = await edge.use(async (mf) => {
    headers.set("x-fake-cloudflare-worker", worker.id);
    const reply = await mf.dispatchFetch(target, { method: request.method, headers, redirect: "manual",
      body: request.method === "GET" || request.method === "HEAD" ? undefined : bytes });
    return { status: reply.status, headers: [...reply.headers], body: Buffer.from(await reply.arrayBuffer()) };
  });
  record("worker", request, url, answer.status);
  const out = {};
  for (const [name, value] of answer.headers) {
    if (name !== "content-length" && name !== "transfer-encoding" && name !== "content-encoding") out[name] = value;
  }
  response.writeHead(answer.status, out);
  response.end(answer.body);
}

function serve(handler) {
  return http.createServer((request, response) => {
    handler(request, response).catch((error) => {
      if (!response.headersSent) send(response, 500, errorEnvelope(1, String(error?.stack ?? error)));
      else response.end();
    });
  });
}

const api = serve(handleApi);
const workers = serve(handleWorker);
await new Promise((done) => api.listen(0, "127.0.0.1", done));
await new Promise((done) => workers.listen(0, "127.0.0.1", done));
process.stdout.write(`${api.address().port} ${workers.address().port}\n`);

async function stop() {
  // A runtime stuck in a request must not keep the fake (and the test's
  // output pipes) alive.
  setTimeout(() => {
    if (ownData) rmSync(dataDir, { recursive: true, force: true });
    process.exit(0);
  }, 5000).unref();
  api.close();
  workers.close();
  try {
    await edge.dispose();
  } finally {
    if (ownData) rmSync(dataDir, { recursive: true, force: true });
    process.exit(0);
  }
}
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
// Ends with the test that started it, when that test holds standard input open.
if (process.argv.includes("--until-stdin-closes")) {
  process.stdin.resume();
  process.stdin.on("end", stop);
}
