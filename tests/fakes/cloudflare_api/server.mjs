// A stand-in for the Cloudflare REST API v4 on 127.0.0.1, enough for the real
// wrangler's d1, kv namespace and r2 bucket commands and for the program's own
// REST calls. State lives in memory; the port is printed on standard output
// once the server listens.
//
//   node server.mjs [--token T]     (default token "test-token")
//
// wrangler reaches it with CLOUDFLARE_API_BASE_URL=http://127.0.0.1:<port>/client/v4
// and CLOUDFLARE_API_TOKEN=<token>. Tests look in and steer through:
//   GET  /__state                  the whole state and every request seen
//   POST /__seed  {d1:[...], kv:[...], r2:[...], workers:[...], zones:[...], objects:[...]}
//                                  entries added to an account: {account, ...fields}
//   POST /__fail  {method, path, status, body}   answers the next matching request so
//                                  (path is a substring of the request path)
import http from "node:http";
import { randomUUID, randomBytes } from "node:crypto";

const tokenFlag = process.argv.indexOf("--token");
const token = tokenFlag >= 0 ? process.argv[tokenFlag + 1] : "test-token";
const base = "/client/v4";

const state = { d1: [], kv: [], r2: [], workers: [], zones: [], objects: [], queries: [], domains: [] };
const requests = [];
const failures = [];

function envelope(result, resultInfo) {
  const body = { success: true, errors: [], messages: [], result };
  if (resultInfo) body.result_info = resultInfo;
  return body;
}

function errorEnvelope(code, message) {
  return { success: false, errors: [{ code, message }], messages: [], result: null };
}

function send(response, status, body) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  response.writeHead(status, { "Content-Type": "application/json" });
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

const routes = [
  ["GET", /^\/accounts\/([^/]+)\/d1\/database$/, (m, q) => paged(ofAccount(state.d1, m[1]).map(strip), q)],
  ["POST", /^\/accounts\/([^/]+)\/d1\/database$/, (m, q, body) => {
    if (ofAccount(state.d1, m[1]).some((db) => db.name === body.name)) {
      return [400, errorEnvelope(7502, "A database with that name already exists")];
    }
    const db = { account: m[1], uuid: randomUUID(), name: body.name, version: "production",
      created_at: new Date().toISOString(), num_tables: 0, file_size: 0 };
    state.d1.push(db);
    return envelope(strip(db));
  }],
  ["GET", /^\/accounts\/([^/]+)\/d1\/database\/([^/]+)$/, (m) => {
    const db = ofAccount(state.d1, m[1]).find((entry) => entry.uuid === m[2] || entry.name === m[2]);
    return db ? envelope(strip(db)) : [404, errorEnvelope(7404, "The database could not be found")];
  }],
  ["POST", /^\/accounts\/([^/]+)\/d1\/database\/([^/]+)\/(query|raw)$/, (m, q, body) => {
    state.queries.push({ account: m[1], uuid: m[2], sql: body.sql });
    return envelope([{ results: [], success: true,
      meta: { duration: 0.1, changes: 0, last_row_id: 0, changed_db: false, size_after: 0,
        rows_read: 0, rows_written: 0, served_by_region: "WEUR", served_by_primary: true } }]);
  }],
  ["GET", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces$/, (m, q) => paged(ofAccount(state.kv, m[1]).map(strip), q)],
  ["POST", /^\/accounts\/([^/]+)\/storage\/kv\/namespaces$/, (m, q, body) => {
    const namespace = { account: m[1], id: randomBytes(16).toString("hex"), title: body.title,
      supports_url_encoding: true };
    state.kv.push(namespace);
    return envelope(strip(namespace));
  }],
  ["GET", /^\/accounts\/([^/]+)\/r2\/buckets$/, (m) =>
    envelope({ buckets: ofAccount(state.r2, m[1]).map(strip) })],
  ["POST", /^\/accounts\/([^/]+)\/r2\/buckets$/, (m, q, body) => {
    if (ofAccount(state.r2, m[1]).some((bucket) => bucket.name === body.name)) {
      return [409, errorEnvelope(10004, "The bucket you tried to create already exists.")];
    }
    const bucket = { account: m[1], name: body.name, creation_date: new Date().toISOString() };
    state.r2.push(bucket);
    return envelope(strip(bucket));
  }],
  ["GET", /^\/accounts\/([^/]+)\/r2\/buckets\/([^/]+)\/objects$/, (m, q) => {
    const prefix = q.get("prefix") || "";
    const limit = Number(q.get("limit") || 1000);
    const objects = ofAccount(state.objects, m[1])
      .filter((object) => object.bucket === m[2] && object.key.startsWith(prefix))
      .slice(0, limit)
      .map(({ account, bucket, ...rest }) => rest);
    return envelope(objects);
  }],
  ["GET", /^\/accounts\/([^/]+)\/workers\/services$/, (m) => envelope(ofAccount(state.workers, m[1]).map(strip))],
  ["GET", /^\/zones$/, (m, q) => envelope(state.zones.filter((zone) =>
    (!q.get("name") || zone.name === q.get("name")) && (!q.get("status") || zone.status === q.get("status"))))],
];

function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
  });
}

function parseJson(text) {
  try {
    return text ? JSON.parse(text) : {};
  } catch {
    return {};
  }
}

async function handle(request, response) {
  const url = new URL(request.url, "http://127.0.0.1");
  const text = await readBody(request);
  if (url.pathname === "/__state") return send(response, 200, { ...state, requests });
  if (url.pathname === "/__seed") {
    const seed = parseJson(text);
    for (const [name, entries] of Object.entries(seed)) state[name]?.push(...entries);
    return send(response, 200, { ok: true });
  }
  if (url.pathname === "/__fail") {
    failures.push(parseJson(text));
    return send(response, 200, { ok: true });
  }

  requests.push({ method: request.method, path: url.pathname, query: url.search,
    authorization: request.headers.authorization ?? null });
  if (!url.pathname.startsWith(base)) return send(response, 404, errorEnvelope(7000, "No route for that URI"));
  const path = url.pathname.slice(base.length);

  const failure = failures.findIndex((f) => f.method === request.method && path.includes(f.path));
  if (failure >= 0) {
    const [chosen] = failures.splice(failure, 1);
    return send(response, chosen.status, chosen.body ?? errorEnvelope(10000, "Injected failure"));
  }
  if (request.headers.authorization !== `Bearer ${token}`) {
    return send(response, 401, errorEnvelope(10000, "Authentication error"));
  }
  for (const [method, pattern, answer] of routes) {
    const match = method === request.method && pattern.exec(path);
    if (!match) continue;
    const result = answer(match, url.searchParams, parseJson(text));
    return Array.isArray(result) ? send(response, result[0], result[1]) : send(response, 200, result);
  }
  send(response, 404, errorEnvelope(7003, `No route for ${request.method} ${path}`));
}

const server = http.createServer((request, response) => {
  handle(request, response).catch((error) => send(response, 500, errorEnvelope(1, String(error))));
});
server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
