// The generated Worker under Miniflare: one workerd process holding the site's
// Worker several times over (by host), with D1, KV and R2 simulated and a
// stand-in for the Workers AI binding.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Miniflare, type WorkerOptions } from "miniflare";
import {
  ASSETS_IGNORE_FILE_NAME,
  ASSETS_IGNORE_TEXT,
  buildWorkerScript,
  buildWranglerToml,
  D1_ASSETS_DATABASE_STATEMENTS,
  D1_DATABASE_STATEMENTS,
  WORKER_COMPATIBILITY_DATE,
} from "../../src/worker";

export const TOKEN = "0123456789abcdef0123456789abcdef";
export const MODEL = "@cf/test/stand-in-model";

/** Hosts of the Worker copies, each with its own bindings. */
export const HOSTS = {
  /** R2 delivery mode, secret installed. */
  r2: "r2.test",
  /** Local delivery: no asset index, no bucket. */
  local: "local.test",
  /** Right after the first deployment: no secret yet. */
  unset: "unset.test",
  empty: "empty.test",
  blank: "blank.test",
  /** A comments database made before answers existed, without the contact-form table. */
  legacy: "legacy.test",
} as const;
export type Host = keyof typeof HOSTS;

// The stand-in answers with what it was asked, and fails on request.
const FAKE_AI = `
export default function () {
  return {
    async run(model, input) {
      if (input.messages.some((m) => m && m.content === "fail")) throw new Error("model unavailable");
      return { response: "stand-in answer", model, input };
    },
  };
}
`;

const LEGACY_COMMENTS_TABLE =
  "CREATE TABLE comments (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, article_id INTEGER NOT NULL, article_type INTEGER NOT NULL, author_name TEXT NOT NULL, email TEXT, content TEXT NOT NULL, created_at INTEGER NOT NULL, ip_address INTEGER)";

/** Writes a site folder as the build writes it: script, configuration, ignore list, pages. */
export function writeSiteFolder(folder: string, script: string, toml: string): void {
  writeFileSync(join(folder, "index.js"), script);
  writeFileSync(join(folder, "wrangler.toml"), toml);
  writeFileSync(join(folder, ASSETS_IGNORE_FILE_NAME), ASSETS_IGNORE_TEXT);
  writeFileSync(join(folder, "index.html"), "<!doctype html><title>home</title>");
  mkdirSync(join(folder, "docs", "intro"), { recursive: true });
  writeFileSync(join(folder, "docs", "intro", "index.html"), "<!doctype html><title>intro</title>");
  // A downloadable file deeper in the site that merely shares the script's name.
  mkdirSync(join(folder, "files", "code"), { recursive: true });
  writeFileSync(join(folder, "files", "code", "index.js"), "console.log('download');");
}

/** The part of a D1 binding the tests use, typed without the Workers type set. */
export interface D1Statement {
  bind(...values: unknown[]): D1Statement;
  first<T = Record<string, unknown>>(): Promise<T | null>;
  all<T = Record<string, unknown>>(): Promise<{ results: T[] }>;
  run(): Promise<unknown>;
}
export interface D1Handle {
  prepare(sql: string): D1Statement;
  batch(statements: D1Statement[]): Promise<unknown>;
}

export interface StoredObject {
  bytes: Uint8Array;
  contentType: string | undefined;
}

export interface WorkerSite {
  mf: Miniflare;
  /** A D1 binding of one copy, for seeding and inspecting rows. */
  database(binding: "DB" | "ASSETS_DB", host?: Host): Promise<D1Handle>;
  /** The value stored under KEY in the backup namespace, null when none. */
  backupValue(key: string): Promise<string | null>;
  /** The object stored under KEY in the shared bucket, null when none. */
  bucketObject(key: string): Promise<StoredObject | null>;
  folder: string;
  /** Every line the Worker copies have written to their console. */
  logs: string[];
  fetch(host: Host, path: string, init?: RequestInit): Promise<Response>;
  dispose(): Promise<void>;
}

// Only the two copies that serve static files in the tests get the assets
// binding: each one costs workerd most of a second to start.
function workerOptions(name: Host, script: string, directory: string | null, extra: Partial<WorkerOptions>): WorkerOptions {
  return {
    name,
    modules: true,
    script,
    compatibilityDate: WORKER_COMPATIBILITY_DATE,
    routes: [`${HOSTS[name]}/*`],
    kvNamespaces: { BACKUP_KV: "backup-kv" },
    ...(directory === null ? {} : { assets: { directory, binding: "ASSETS", routerConfig: { has_user_worker: true } } }),
    wrappedBindings: { AI: "fake-ai" },
    ...extra,
  };
}

/**
 * Starts the copies named by HOSTS (the first answers unknown hosts); "r2" is
 * always included. `aiScript` replaces the stand-in of the Workers AI binding.
 */
export async function startWorkerSite(hosts: Host[], { aiScript = FAKE_AI }: { aiScript?: string } = {}): Promise<WorkerSite> {
  if (!hosts.includes("r2")) throw new Error("the r2 copy holds the shared databases");
  const folder = mkdtempSync(join(tmpdir(), "quorvane-worker-"));
  const script = buildWorkerScript(MODEL);
  const toml = buildWranglerToml({
    projectName: "demo",
    d1DatabaseId: "quorvane-db",
    kvNamespaceId: "backup-kv",
    delivery: { mode: "r2", assetsDatabaseId: "quorvane-assets-db" },
  });
  writeSiteFolder(folder, script, toml);
  mkdirSync(join(folder, ".wrangler"), { recursive: true });
  writeFileSync(join(folder, ".wrangler", "state.txt"), "tool state");

  const shared = { d1Databases: { DB: "quorvane-db" } };
  const r2 = { d1Databases: { DB: "quorvane-db", ASSETS_DB: "quorvane-assets-db" }, r2Buckets: { ASSETS_BUCKET: "quorvane-assets" } };
  const options: Record<Host, WorkerOptions> = {
    r2: workerOptions("r2", script, folder, { ...r2, bindings: { API_SECRET_TOKEN: TOKEN } }),
    local: workerOptions("local", script, folder, { ...shared, bindings: { API_SECRET_TOKEN: TOKEN } }),
    unset: workerOptions("unset", script, null, r2),
    empty: workerOptions("empty", script, null, { ...r2, bindings: { API_SECRET_TOKEN: "" } }),
    blank: workerOptions("blank", script, null, { ...r2, bindings: { API_SECRET_TOKEN: "  \t " } }),
    legacy: workerOptions("legacy", script, null, { d1Databases: { DB: "legacy-db" }, bindings: { API_SECRET_TOKEN: TOKEN } }),
  };
  const logs: string[] = [];
  const mf = new Miniflare({
    handleStructuredLogs: ({ message }: { message: string }) => {
      logs.push(message);
    },
    workers: [...hosts.map((host) => options[host]), { name: "fake-ai", modules: true, script: aiScript }],
  });
  try {
    await mf.ready;
  } catch (error) {
    rmSync(folder, { recursive: true, force: true });
    throw error;
  }

  const database = async (binding: "DB" | "ASSETS_DB", host: Host = "r2") =>
    (await mf.getD1Database(binding, host)) as unknown as D1Handle;
  const db = await database("DB");
  await db.batch(D1_DATABASE_STATEMENTS.map((statement) => db.prepare(statement)));
  const assetsDb = await database("ASSETS_DB");
  await assetsDb.batch(D1_ASSETS_DATABASE_STATEMENTS.map((statement) => assetsDb.prepare(statement)));
  if (hosts.includes("legacy")) await (await database("DB", "legacy")).prepare(LEGACY_COMMENTS_TABLE).run();

  return {
    mf,
    database,
    async backupValue(key) {
      const kv = (await mf.getKVNamespace("BACKUP_KV", "r2")) as unknown as { get(key: string): Promise<string | null> };
      return kv.get(key);
    },
    async bucketObject(key) {
      type R2Object = { arrayBuffer(): Promise<ArrayBuffer>; httpMetadata?: { contentType?: string } };
      const bucket = (await mf.getR2Bucket("ASSETS_BUCKET", "r2")) as unknown as { get(key: string): Promise<R2Object | null> };
      const object = await bucket.get(key);
      if (!object) return null;
      return { bytes: new Uint8Array(await object.arrayBuffer()), contentType: object.httpMetadata?.contentType };
    },
    folder,
    logs,
    async fetch(host, path, init = {}) {
      const response = await mf.dispatchFetch(`http://${HOSTS[host]}${path}`, init as never);
      return response as unknown as Response;
    },
    async dispose() {
      await mf.dispose();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** Request options: a JSON body, a caller address and an optional token. */
export function post(body: unknown, options: { ip?: string; token?: string; method?: string } = {}): RequestInit {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (options.ip !== undefined) headers["CF-Connecting-IP"] = options.ip;
  if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
  return { method: options.method ?? "POST", headers, body: typeof body === "string" ? body : JSON.stringify(body) };
}

export function bearer(token: string, method = "GET"): RequestInit {
  return { method, headers: { Authorization: `Bearer ${token}` } };
}

/** The headers of a response as a plain object with lower-case names. */
export function headerMap(response: Response): Record<string, string> {
  return Object.fromEntries([...response.headers.entries()]);
}

let addressCounter = 0;
/** A caller address no other test uses, so that rate limits do not meet. */
export function freshAddress(): string {
  addressCounter += 1;
  return `10.${(addressCounter >> 16) & 255}.${(addressCounter >> 8) & 255}.${addressCounter & 255}`;
}
