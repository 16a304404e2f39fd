// The generated texts themselves: the joined script, the configuration, the
// ignore list and the schemas; and the Worker's pure helpers.
import { describe, expect, test } from "vitest";
import {
  ASSETS_IGNORE_TEXT,
  buildWorkerScript,
  buildWranglerToml,
  errorPageRoutes,
  D1_ASSETS_DATABASE_SCHEMA,
  D1_ASSETS_DATABASE_STATEMENTS,
  D1_DATABASE_SCHEMA,
  D1_DATABASE_STATEMENTS,
  DEFAULT_AI_MODEL,
} from "../../src/worker";
import { clientAddressBytes } from "../../src/worker/modules/rate-limit.js";
import { tokensEqual } from "../../src/worker/modules/auth.js";

describe("buildWorkerScript", () => {
  const script = buildWorkerScript("@cf/meta/llama-3.3-70b-instruct-fp8-fast");

  test("is one module: no local imports, no exports but the default object", () => {
    expect(script.startsWith("\n")).toBe(true);
    expect(script.endsWith("\n")).toBe(true);
    expect(script).not.toMatch(/^\s*import\s/m);
    expect(script.match(/\bexport\b/g)).toEqual(["export"]);
    expect(script).toMatch(/^export default \{\n\s+async fetch\(request, env, ctx\)/m);
  });

  test("holds the authorisation, the five handlers and the router in order", () => {
    const order = [
      "async function isAuthorized(",
      "async function handleAiRequest(",
      "async function handleBackupRequest(",
      "async function handleCommentsRequest(",
      "async function handleCustomCommentsRequest(",
      "async function handleAssetsRequest(",
      "export default {",
    ].map((marker) => script.indexOf(marker));
    expect(order.every((position) => position >= 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
  });

  test.each([
    ["a model name", "@cf/meta/llama-3.3-70b-instruct-fp8-fast", "'@cf/meta/llama-3.3-70b-instruct-fp8-fast'"],
    ["the empty text", "", `'${DEFAULT_AI_MODEL}'`],
    ["blanks only", "  ", `'${DEFAULT_AI_MODEL}'`],
    ["a quote and a backslash", "it's\\x", "'it\\'s\\\\x'"],
    ["a line break", "a\nb", "'a\\nb'"],
  ])("writes %s into the script as a single-quoted literal", (_name, model, literal) => {
    expect(buildWorkerScript(model)).toContain(`const AI_MODEL = ${literal};`);
  });

  test("the default model is the platform's fast Llama model", () => {
    expect(DEFAULT_AI_MODEL).toBe("@cf/meta/llama-3.1-8b-instruct-fast");
    expect(buildWorkerScript()).toContain(`const AI_MODEL = '${DEFAULT_AI_MODEL}';`);
  });

  test("the modules link as they stand, before joining", async () => {
    // @ts-expect-error: the router has no type declarations of its own
    const router = await import("../../src/worker/modules/router.js");
    expect(typeof router.default.fetch).toBe("function");
  });

  test("the joined text compiles as a module", async () => {
    // Parsing only: the module body runs nothing until fetch is called.
    const url = `data:text/javascript;base64,${Buffer.from(buildWorkerScript("it's")).toString("base64")}`;
    const module = await import(/* @vite-ignore */ url);
    expect(typeof module.default.fetch).toBe("function");
  });
});

describe("wrangler.toml", () => {
  const ids = { projectName: "news", d1DatabaseId: "11111111-2222-3333-4444-555555555555", kvNamespaceId: "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f" };

  test("error pages go through the Worker first, so that they answer 404", () => {
    const toml = buildWranglerToml({ ...ids, delivery: { mode: "local" }, workerFirst: errorPageRoutes(["old-post", "docs/%E6%B8%AF"]) });
    expect(toml).toContain('[assets]\ndirectory = "."\nbinding = "ASSETS"\nrun_worker_first = ["/old-post/*", "/docs/%E6%B8%AF/*"]\n\n[[d1_databases]]');
    expect(buildWranglerToml({ ...ids, delivery: { mode: "local" }, workerFirst: [] })).not.toContain("run_worker_first");
  });

  test.each([
    { name: "a pattern character or an empty slug", slugs: ["a*b", "!x", "", "ok"], routes: ["/ok/*"] },
    { name: "a pattern past the platform's length", slugs: ["x".repeat(96), "x".repeat(97)], routes: [`/${"x".repeat(96)}/*`] },
    { name: "more slugs than the platform's rules", slugs: Array.from({ length: 120 }, (_, i) => `p${i}`), routes: Array.from({ length: 100 }, (_, i) => `/p${i}/*`) },
  ])("error page routes leave out $name", ({ slugs, routes }) => {
    expect(errorPageRoutes(slugs)).toEqual(routes);
  });

  test("local delivery binds the assets, the comments database, AI and the backup namespace", () => {
    expect(buildWranglerToml({ ...ids, delivery: { mode: "local" } })).toBe(
      [
        'name = "news"',
        'main = "index.js"',
        'compatibility_date = "2026-01-01"',
        "",
        "[assets]",
        'directory = "."',
        'binding = "ASSETS"',
        "",
        "[[d1_databases]]",
        'binding = "DB"',
        'database_name = "quorvane_db"',
        'database_id = "11111111-2222-3333-4444-555555555555"',
        "",
        "[ai]",
        'binding = "AI"',
        "",
        "[[kv_namespaces]]",
        'binding = "BACKUP_KV"',
        'id = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"',
        "",
        "",
      ].join("\n"),
    );
  });

  test("R2 delivery adds the asset index database and the shared bucket", () => {
    expect(buildWranglerToml({ ...ids, delivery: { mode: "r2", assetsDatabaseId: "aaaa-bbbb" } })).toBe(
      [
        'name = "news"',
        'main = "index.js"',
        'compatibility_date = "2026-01-01"',
        "",
        "[assets]",
        'directory = "."',
        'binding = "ASSETS"',
        "",
        "[[d1_databases]]",
        'binding = "DB"',
        'database_name = "quorvane_db"',
        'database_id = "11111111-2222-3333-4444-555555555555"',
        "",
        "[[d1_databases]]",
        'binding = "ASSETS_DB"',
        'database_name = "quorvane_assets_db"',
        'database_id = "aaaa-bbbb"',
        "",
        "[ai]",
        'binding = "AI"',
        "",
        "[[kv_namespaces]]",
        'binding = "BACKUP_KV"',
        'id = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"',
        "",
        "[[r2_buckets]]",
        'binding = "ASSETS_BUCKET"',
        'bucket_name = "quorvane-assets"',
        "",
        "",
      ].join("\n"),
    );
  });

  test("an unknown asset database id is written empty; values stay inside their quotes", () => {
    const toml = buildWranglerToml({ ...ids, kvNamespaceId: 'a"b\\c\nd', delivery: { mode: "r2", assetsDatabaseId: "" } });
    expect(toml).toContain('binding = "ASSETS_DB"\ndatabase_name = "quorvane_assets_db"\ndatabase_id = ""\n');
    expect(toml).toContain('id = "a\\"b\\\\c\\u000ad"\n');
  });

  test("the ignore list keeps the script, the configuration and the tool's folder private", () => {
    expect(ASSETS_IGNORE_TEXT.split("\n").filter(Boolean)).toEqual(["/index.js", "/wrangler.toml", "/.wrangler"]);
  });
});

describe("D1 schemas", () => {
  test("the comments database: six statements, 949 characters", () => {
    expect(D1_DATABASE_STATEMENTS).toHaveLength(6);
    expect(D1_DATABASE_SCHEMA).toHaveLength(949);
    expect(D1_DATABASE_SCHEMA).toBe(D1_DATABASE_STATEMENTS.join(""));
    expect(D1_DATABASE_STATEMENTS[0]).toMatch(/^CREATE TABLE IF NOT EXISTS comments \(/);
  });

  test("the asset index database: four statements, 483 characters", () => {
    expect(D1_ASSETS_DATABASE_STATEMENTS).toHaveLength(4);
    expect(D1_ASSETS_DATABASE_SCHEMA).toHaveLength(483);
    expect(D1_ASSETS_DATABASE_STATEMENTS[0]).toMatch(/^CREATE TABLE IF NOT EXISTS project_id \(/);
  });

  test.each([...D1_DATABASE_STATEMENTS, ...D1_ASSETS_DATABASE_STATEMENTS])("%s ends with one semicolon", (statement) => {
    expect(statement.endsWith(";")).toBe(true);
    expect(statement.slice(0, -1)).not.toContain(";");
  });
});

describe("client address bytes", () => {
  const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");
  test.each([
    ["203.0.113.9", "cb007109"],
    ["256.1.2.300", "0001022c"],
    ["1.x.3.4", "01000304"],
    ["1.2.3", ""],
    ["1.2.3.4.5", ""],
    ["", ""],
    ["localhost", ""],
    ["2001:db8::1", "20010db8000000000000000000000001"],
    ["::", "00000000000000000000000000000000"],
    ["::1", "00000000000000000000000000000001"],
    ["fe80::", "fe800000000000000000000000000000"],
    ["1:2:3:4:5:6:7:8", "00010002000300040005000600070008"],
    ["2001:zz::1", "20010000000000000000000000000001"],
  ])("%j gives %j", (address, expected) => {
    expect(hex(clientAddressBytes(address))).toBe(expected);
  });
});

describe("token comparison", () => {
  test.each([
    ["abc", "abc", true],
    ["abc", "abd", false],
    ["abc", "abcd", false],
    ["", "", true],
  ])("%j against %j is %s", async (left, right, equal) => {
    expect(await tokensEqual(left, right)).toBe(equal);
  });
});
