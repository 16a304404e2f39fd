// What the routes store and answer: backups in KV, comments and contact-form
// entries in D1 with their paging and rate limits, media in R2 with its index.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { bearer, freshAddress, headerMap, post, startWorkerSite, TOKEN, type WorkerSite } from "./harness";

let site: WorkerSite;
beforeAll(async () => {
  site = await startWorkerSite(["r2", "local", "legacy"]);
}, 60_000);
afterAll(async () => {
  await site?.dispose();
});

const JSON_HEADERS = { "content-type": "application/json", "access-control-allow-origin": "*" };

async function json(response: Response): Promise<unknown> {
  return response.json();
}

const commentsDb = () => site.database("DB");
const assetsDb = () => site.database("ASSETS_DB");

describe("/api/backup", () => {
  const store = (body: unknown) => site.fetch("r2", "/api/backup", post(body, { token: TOKEN }));
  const list = async (query: string) => json(await site.fetch("r2", `/api/backup?${query}`, bearer(TOKEN)));

  test("stores generations and lists the timestamps of one project in key order", async () => {
    for (const timestamp of ["20260102_000000", "20260101_120000", "20260103_083000"])
      expect((await store({ project_id: 31, timestamp, data: `gz-${timestamp}` })).status).toBe(200);
    await store({ project_id: 311, timestamp: "20260101_000000", data: "other project" });

    expect(await list("project_id=31")).toEqual(["20260101_120000", "20260102_000000", "20260103_083000"]);
    expect(await site.backupValue("backup:31:20260102_000000")).toBe("gz-20260102_000000");
  });

  test("all=true lists full key names of every project; other values of all do not", async () => {
    await store({ project_id: 32, timestamp: "20260105_000000", data: "x" });
    const all = (await list("all=true")) as string[];
    expect(all).toEqual(expect.arrayContaining(["backup:32:20260105_000000", "backup:31:20260101_120000"]));
    expect(all.every((key) => key.startsWith("backup:"))).toBe(true);
    expect(await list("all=TRUE&project_id=32")).toEqual(["20260105_000000"]);
  });

  test("without project_id the keys of the project null are listed", async () => {
    await store({ project_id: null, timestamp: "20260106_000000", data: "x" });
    expect(await list("")).toEqual(["20260106_000000"]);
  });

  test("a POST for an existing key replaces its value", async () => {
    await store({ project_id: 33, timestamp: "20260107_000000", data: "first" });
    await store({ project_id: 33, timestamp: "20260107_000000", data: "second" });
    expect(await site.backupValue("backup:33:20260107_000000")).toBe("second");
  });

  test("DELETE removes one generation and succeeds for a missing one", async () => {
    await store({ project_id: 34, timestamp: "20260108_000000", data: "x" });
    await store({ project_id: 34, timestamp: "20260109_000000", data: "y" });
    for (const timestamp of ["20260108_000000", "20260108_000000", "19990101_000000"]) {
      const response = await site.fetch("r2", `/api/backup?project_id=34&timestamp=${timestamp}`, bearer(TOKEN, "DELETE"));
      expect(response.status).toBe(200);
      expect(await response.json()).toEqual({ success: true });
    }
    expect(await list("project_id=34")).toEqual(["20260109_000000"]);
  });

  test("a GET naming a timestamp answers that generation's text, or 404 when it is not kept", async () => {
    await store({ project_id: 36, timestamp: "20260111_000000", data: "H4sIAAAA" });
    const read = (query: string) => site.fetch("r2", `/api/backup?${query}`, bearer(TOKEN));
    const found = await read("project_id=36&timestamp=20260111_000000");
    expect([found.status, await found.text()]).toEqual([200, "H4sIAAAA"]);
    for (const query of ["project_id=36&timestamp=20260112_000000", "project_id=37&timestamp=20260111_000000"]) {
      const missing = await read(query);
      expect([missing.status, await missing.json()]).toEqual([404, { error: "Backup not found" }]);
    }
    const refused = await site.fetch("r2", "/api/backup?project_id=36&timestamp=20260111_000000");
    expect(refused.status).toBe(401);
  });

  test.each([
    ["absent", { project_id: 35, timestamp: "20260110_000000" }],
    ["null", { project_id: 35, timestamp: "20260110_000000", data: null }],
    ["a number", { project_id: 35, timestamp: "20260110_000000", data: 12 }],
  ])("a POST whose data is %s stores nothing and answers the error", async (_name, body) => {
    const response = await store(body);
    expect(response.status).toBe(500);
    expect(((await response.json()) as { error: string }).error).toBe("Missing backup data");
    expect(await list("project_id=35")).toEqual([]);
  });
});

describe("/api/comments GET", () => {
  const PROJECT = 50;
  let topLevelIds: number[] = [];

  beforeAll(async () => {
    const db = await commentsDb();
    const insert = db.prepare(
      "INSERT INTO comments (project_id, article_id, article_type, author_name, email, content, created_at, ip_address, parent_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
    );
    const rows = [];
    for (let i = 1; i <= 120; i++) {
      rows.push(insert.bind(PROJECT, 7, 1, `author ${i}`, `a${i}@example.test`, `comment ${i}`, 1_700_000_000 + i, new Uint8Array([1, 2, 3, 4]), null));
      // Noise: another article, another type, another project.
      if (i % 10 === 0) {
        rows.push(insert.bind(PROJECT, 8, 1, "x", "", "other article", 1, null, null));
        rows.push(insert.bind(PROJECT, 7, 2, "x", "", "other type", 1, null, null));
        rows.push(insert.bind(PROJECT + 1, 7, 1, "x", "", "other project", 1, null, null));
      }
    }
    await db.batch(rows);
    const { results } = await db
      .prepare("SELECT id FROM comments WHERE project_id = ? AND article_id = 7 AND article_type = 1 ORDER BY id DESC")
      .bind(PROJECT)
      .all<{ id: number }>();
    topLevelIds = results.map((row) => row.id);
    // Two answers to the newest comment, one to the 60th newest.
    await db.batch([
      insert.bind(PROJECT, 7, 1, "replier", "r@example.test", "reply a", 1, null, topLevelIds[0]),
      insert.bind(PROJECT, 7, 1, "replier", "r@example.test", "reply b", 1, null, topLevelIds[0]),
      insert.bind(PROJECT, 7, 1, "replier", "r@example.test", "reply c", 1, null, topLevelIds[59]),
    ]);
  });

  type Comment = { id: number; author_name: string; content: string; created_at: number; parent_id: number | null };
  const page = async (query: string) => {
    const response = await site.fetch("r2", `/api/comments?project_id=${PROJECT}&article_id=7&article_type=1${query}`);
    expect(response.status).toBe(200);
    return { response, rows: (await response.json()) as Comment[] };
  };
  const topLevel = (rows: Comment[]) => rows.filter((row) => row.parent_id === null).map((row) => row.id);

  test("the first page holds the newest 50 top-level comments with their answers, newest first", async () => {
    const { response, rows } = await page("");
    expect(headerMap(response)).toMatchObject({ ...JSON_HEADERS, "cache-control": "public, max-age=1" });
    expect(topLevel(rows)).toEqual(topLevelIds.slice(0, 50));
    expect(rows.filter((row) => row.parent_id !== null).map((row) => row.content).sort()).toEqual(["reply a", "reply b"]);
    expect(rows.map((row) => row.id)).toEqual([...rows.map((row) => row.id)].sort((a, b) => b - a));
    expect(Object.keys(rows[0]).sort()).toEqual(["author_name", "content", "created_at", "id", "parent_id"]);
  });

  test("last_id pages through older comments and brings their answers along", async () => {
    const first = await page("&limit=50");
    const cursor = Math.min(...topLevel(first.rows));
    const second = await page(`&limit=50&last_id=${cursor}`);
    expect(topLevel(second.rows)).toEqual(topLevelIds.slice(50, 100));
    expect(second.rows.filter((row) => row.parent_id !== null).map((row) => row.content)).toEqual(["reply c"]);
    const third = await page(`&limit=50&last_id=${Math.min(...topLevel(second.rows))}`);
    expect(topLevel(third.rows)).toEqual(topLevelIds.slice(100));
  });

  test.each([
    ["0", 1],
    ["-4", 1],
    ["1", 1],
    ["7", 7],
    ["100", 100],
    ["500", 100],
    ["abc", 50],
  ])("limit %s gives %i top-level comments", async (limit, count) => {
    expect(topLevel((await page(`&limit=${limit}`)).rows)).toHaveLength(count);
  });

  test.each(["0", "-3", "abc"])("last_id %s starts from the newest comment", async (lastId) => {
    expect(topLevel((await page(`&limit=3&last_id=${lastId}`)).rows)).toEqual(topLevelIds.slice(0, 3));
  });

  test.each([
    ["article_id=7&article_type=1", "Missing required search parameters"],
    ["project_id=50&article_type=1", "Missing required search parameters"],
    ["project_id=50&article_id=7", "Missing required search parameters"],
    ["project_id=x&article_id=7&article_type=1", "Invalid parameters"],
    ["project_id=50&article_id=&article_type=1", "Invalid parameters"],
  ])("?%s answers 400 %s", async (query, message) => {
    const response = await site.fetch("r2", `/api/comments?${query}`);
    expect(response.status).toBe(400);
    expect(headerMap(response)).toMatchObject(JSON_HEADERS);
    expect(await response.json()).toEqual({ error: message });
  });
});

describe("/api/comments POST", () => {
  const send = (body: unknown, ip = freshAddress()) => site.fetch("r2", "/api/comments", post(body, { ip }));
  const newestRow = async () =>
    (await commentsDb())
      .prepare("SELECT project_id, article_id, article_type, author_name, email, content, created_at, hex(ip_address) AS ip, parent_id FROM comments ORDER BY id DESC LIMIT 1")
      .first<Record<string, unknown>>();

  test("stores the row with defaults, the time and the client address bytes", async () => {
    const before = Math.floor(Date.now() / 1000);
    expect((await send({ project_id: "61", article_id: 0, article_type: "0", content: "hello" }, "192.0.2.10")).status).toBe(200);
    const row = await newestRow();
    expect(row).toMatchObject({ project_id: 61, article_id: 0, article_type: 0, author_name: "Anonymous", email: "", content: "hello", ip: "C000020A", parent_id: null });
    expect(Number(row?.created_at)).toBeGreaterThanOrEqual(before);
    expect(Number(row?.created_at)).toBeLessThanOrEqual(before + 5);
  });

  test.each([
    ["an author, an e-mail address and a parent", { author_name: "Ann", email: "ann@example.test", parent_id: "12" }, { author_name: "Ann", email: "ann@example.test", parent_id: 12 }],
    ["an empty author", { author_name: "" }, { author_name: "Anonymous" }],
    ["a parent that is not a number", { parent_id: "x" }, { parent_id: null }],
  ])("a comment with %s", async (_name, fields, expected) => {
    expect((await send({ project_id: 62, article_id: 1, article_type: 1, content: "c", ...fields })).status).toBe(200);
    expect(await newestRow()).toMatchObject(expected);
  });

  test("an IPv6 caller is stored as sixteen bytes", async () => {
    await send({ project_id: 63, article_id: 1, article_type: 1, content: "v6" }, "2001:db8::1");
    expect((await newestRow())?.ip).toBe("20010DB8000000000000000000000001");
  });

  test.each([
    ["project_id absent", { article_id: 1, article_type: 1, content: "x" }, "Missing required fields"],
    ["article_id null", { project_id: 1, article_id: null, article_type: 1, content: "x" }, "Missing required fields"],
    ["article_type absent", { project_id: 1, article_id: 1, content: "x" }, "Missing required fields"],
    ["project_id not a number", { project_id: "one", article_id: 1, article_type: 1, content: "x" }, "Invalid numeric fields"],
    ["article_type empty", { project_id: 1, article_id: 1, article_type: "", content: "x" }, "Invalid numeric fields"],
    ["content blank", { project_id: 1, article_id: 1, article_type: 1, content: "   " }, "Content is empty"],
    ["content absent", { project_id: 1, article_id: 1, article_type: 1 }, "Content is empty"],
  ])("%s answers 400", async (_name, body, message) => {
    const response = await send(body);
    expect(response.status).toBe(400);
    expect(headerMap(response)).toMatchObject(JSON_HEADERS);
    expect(await response.json()).toEqual({ error: message });
  });

  test("the sixth comment from one address within a minute answers 429 and is not stored", async () => {
    const ip = freshAddress();
    const body = { project_id: 64, article_id: 1, article_type: 1, content: "spam" };
    for (let i = 0; i < 5; i++) expect((await send(body, ip)).status).toBe(200);
    const sixth = await send(body, ip);
    expect(sixth.status).toBe(429);
    expect(headerMap(sixth)).toMatchObject(JSON_HEADERS);
    expect(await sixth.json()).toEqual({ error: "Rate limit exceeded (Max 5 comments per minute)" });
    expect((await send(body)).status).toBe(200);
    const { count } = (await (await commentsDb()).prepare("SELECT COUNT(*) AS count FROM comments WHERE project_id = 64").first<{ count: number }>())!;
    expect(count).toBe(6);
  });

  test("a database without the answer column is upgraded by the first comment", async () => {
    const response = await site.fetch("legacy", "/api/comments", post({ project_id: 1, article_id: 1, article_type: 1, content: "re", parent_id: 3 }, { ip: freshAddress() }));
    expect(response.status).toBe(200);
    const legacy = await site.database("DB", "legacy");
    expect(await legacy.prepare("SELECT content, parent_id FROM comments").first()).toEqual({ content: "re", parent_id: 3 });
  });
});

describe("/api/custom-comments", () => {
  const send = (body: unknown, ip = freshAddress()) => site.fetch("r2", "/api/custom-comments", post(body, { ip }));
  const newestRow = async () =>
    (await commentsDb()).prepare("SELECT project_id, form_id, author_name, email, content, hex(ip_address) AS ip FROM custom_comments ORDER BY id DESC LIMIT 1").first();

  test.each([
    ["0", 0, 101],
    ["absent", undefined, 101],
    ["not a number", "contact", 101],
    ["the text 7", "7", 7],
    ["the number 8", 8, 8],
  ])("form_id %s is stored as %s → %i", async (_name, formId, stored) => {
    expect((await send({ project_id: 70, form_id: formId, author_name: "Bo", email: "bo@example.test", content: "hi" }, "198.51.100.7")).status).toBe(200);
    expect(await newestRow()).toEqual({ project_id: 70, form_id: stored, author_name: "Bo", email: "bo@example.test", content: "hi", ip: "C6336407" });
  });

  test("a project id that is not a number is stored as 0, an absent e-mail as empty", async () => {
    await send({ project_id: "site", author_name: "Cy", content: "hi" });
    expect(await newestRow()).toMatchObject({ project_id: 0, email: "" });
  });

  test.each([
    ["a blank author", { author_name: "  ", content: "hi" }],
    ["an absent author", { content: "hi" }],
    ["a blank content", { author_name: "Di", content: "\n " }],
  ])("%s answers 400 with only the CORS header", async (_name, body) => {
    const response = await send({ project_id: 71, ...body });
    expect(response.status).toBe(400);
    expect(await response.json()).toEqual({ error: "Required fields are missing" });
    expect(response.headers.get("Access-Control-Allow-Origin")).toBe("*");
    expect(response.headers.get("Content-Type")).not.toBe("application/json");
  });

  test("the sixth entry from one address within a minute answers 429", async () => {
    const ip = "2001:db8:1::7";
    const body = { project_id: 72, author_name: "Ed", content: "hi" };
    for (let i = 0; i < 5; i++) expect((await send(body, ip)).status).toBe(200);
    const sixth = await send(body, ip);
    expect(sixth.status).toBe(429);
    expect(headerMap(sixth)).toMatchObject(JSON_HEADERS);
    expect(await sixth.json()).toEqual({ error: "Rate limit exceeded (Max 5 inquiries per minute)" });
  });

  describe("listing", () => {
    let ids: number[] = [];
    beforeAll(async () => {
      const db = await commentsDb();
      const insert = db.prepare("INSERT INTO custom_comments (project_id, form_id, author_name, email, content, created_at, ip_address) VALUES (?, ?, ?, ?, ?, ?, ?)");
      const rows = [];
      for (let i = 1; i <= 30; i++) {
        rows.push(insert.bind(73, 3, `n${i}`, `e${i}@example.test`, `m${i}`, i, null));
        if (i % 5 === 0) rows.push(insert.bind(73, 4, "other form", "", "x", i, null));
      }
      await db.batch(rows);
      const { results } = await db.prepare("SELECT id FROM custom_comments WHERE project_id = 73 AND form_id = 3 ORDER BY id DESC").all<{ id: number }>();
      ids = results.map((row) => row.id);
    });
    const list = async (query: string) => {
      const response = await site.fetch("r2", `/api/custom-comments?project_id=73&form_id=3${query}`, bearer(TOKEN));
      expect(response.status).toBe(200);
      expect(headerMap(response)).toMatchObject(JSON_HEADERS);
      return (await response.json()) as { id: number }[];
    };

    test("answers the entries of one form, newest first, with their e-mail addresses", async () => {
      const rows = await list("&limit=10");
      expect(rows.map((row) => row.id)).toEqual(ids.slice(0, 10));
      expect(Object.keys(rows[0]).sort()).toEqual(["author_name", "content", "created_at", "email", "id"]);
      expect(await list(`&limit=10&last_id=${ids[9]}`)).toHaveLength(10);
      expect((await list(`&limit=10&last_id=${ids[9]}`))[0].id).toBe(ids[10]);
    });

    test.each([
      ["", 30],
      ["&limit=0", 1],
      ["&limit=500", 30],
      ["&limit=x", 30],
      ["&last_id=-1&limit=2", 2],
    ])("query %s answers %i entries", async (query, count) => {
      expect(await list(query)).toHaveLength(count);
    });

    test("a failing listing answers 500 with both JSON headers", async () => {
      const response = await site.fetch("legacy", "/api/custom-comments?project_id=1&form_id=1", bearer(TOKEN));
      expect(response.status).toBe(500);
      expect(headerMap(response)).toMatchObject(JSON_HEADERS);
      expect(((await response.json()) as { error: string }).error).toContain("custom_comments");
    });
  });
});

describe("posted comments and inquiries above the size limit", () => {
  const LIMIT = 64 * 1024;
  const TOO_LARGE = { error: "Request body too large (at most 65536 bytes)" };
  // A body of exactly SIZE bytes (ASCII, so characters are bytes).
  const bodyOf = (size: number, projectId: number) => {
    const body = { project_id: projectId, article_id: 1, article_type: 1, author_name: "Al", content: "" };
    body.content = "x".repeat(size - JSON.stringify(body).length);
    return JSON.stringify(body);
  };
  const storedRows = async (table: string, projectId: number) =>
    (await (await commentsDb()).prepare(`SELECT COUNT(*) AS count FROM ${table} WHERE project_id = ?`).bind(projectId).first<{ count: number }>())!.count;

  // The legacy site's database has no contact-form table: any query of D1 there
  // would fail with its own text instead.
  test.each([
    ["a comment one byte above the limit", "r2", "/api/comments", LIMIT + 1],
    ["a 20 MB comment", "r2", "/api/comments", 20 * 1024 * 1024],
    ["an inquiry one byte above the limit", "legacy", "/api/custom-comments", LIMIT + 1],
    ["a 20 MB inquiry", "legacy", "/api/custom-comments", 20 * 1024 * 1024],
  ])("%s answers 413 with a plain error before D1 is touched", async (_name, siteName, route, size) => {
    const response = await site.fetch(siteName, route, post(bodyOf(size, 91), { ip: freshAddress() }));
    expect(response.status).toBe(413);
    expect(headerMap(response)).toMatchObject(JSON_HEADERS);
    expect(await response.json()).toEqual(TOO_LARGE);
  });

  test("nothing of them is stored, and bodies of exactly the limit are", async () => {
    expect(await storedRows("comments", 91)).toBe(0);
    for (const route of ["/api/comments", "/api/custom-comments"])
      expect((await site.fetch("r2", route, post(bodyOf(LIMIT, 92), { ip: freshAddress() }))).status).toBe(200);
    expect(await storedRows("comments", 92)).toBe(1);
    expect(await storedRows("custom_comments", 92)).toBe(1);
  });
});

describe("/api/assets", () => {
  const upload = (body: unknown) => site.fetch("r2", "/api/assets", post(body, { token: TOKEN }));
  const remove = (body: unknown) => site.fetch("r2", "/api/assets", post(body, { token: TOKEN, method: "DELETE" }));
  const listing = async (project: string) => {
    const response = await site.fetch("r2", `/api/assets?project_name=${project}`);
    expect(response.status).toBe(200);
    expect(headerMap(response)).toMatchObject(JSON_HEADERS);
    return (await response.json()) as { id: number; file_name: string; format: number }[];
  };

  test.each([
    ["GET", "/api/assets?project_name=blog", { method: "GET" }],
    ["GET with a token", "/api/assets?project_name=blog", bearer(TOKEN)],
    ["POST", "/api/assets", post({ key: "blog/media/a.webp", data: "AA==", project_name: "blog" }, { token: TOKEN })],
    ["DELETE", "/api/assets", post({ key: "blog/media/a.webp", project_name: "blog" }, { method: "DELETE" })],
    ["PUT", "/api/assets", { method: "PUT" }],
  ])("local delivery answers %s with ERR_R2_NOT_CONFIGURED", async (_name, path, init) => {
    const response = await site.fetch("local", path, init as RequestInit);
    expect(response.status).toBe(400);
    expect(headerMap(response)).toMatchObject(JSON_HEADERS);
    expect(await response.json()).toEqual({ error: "ERR_R2_NOT_CONFIGURED" });
  });

  test("an upload stores the decoded bytes without metadata and indexes the file", async () => {
    const bytes = new Uint8Array([0, 1, 2, 250, 255]);
    const data = Buffer.from(bytes).toString("base64");
    expect((await upload({ key: "shop/media/0123456789abcdef_large.webp", data, project_name: "shop", article_id: "12", format: "3" })).status).toBe(200);
    expect(await site.bucketObject("shop/media/0123456789abcdef_large.webp")).toEqual({ bytes, contentType: undefined });
    const row = await (await assetsDb())
      .prepare("SELECT r.article_id, r.file_name, r.format FROM r2_assets r JOIN project_id p ON p.project_id = r.project_id WHERE p.name = 'shop'")
      .first();
    expect(row).toEqual({ article_id: 12, file_name: "0123456789abcdef_large", format: 3 });
  });

  test.each([
    ["stems/media/0123456789abcdef_medium.webp", "0123456789abcdef_medium"],
    ["stems/files/report.final.v2.pdf", "report.final.v2"],
    ["stems/files/README", ""],
    ["stems/odd.dir/plain", ""],
    ["top.png", "top"],
  ])("the key %s is indexed as %j", async (key, stem) => {
    expect((await upload({ key, data: "AA==", project_name: "stems" })).status).toBe(200);
    expect((await listing("stems")).map((row) => row.file_name)).toContain(stem);
  });

  test.each([
    [{ article_id: "x", format: 0 }, { article_id: 0, format: 1 }],
    [{ format: "webp" }, { article_id: 0, format: 1 }],
    [{ article_id: 4, format: 6 }, { article_id: 4, format: 6 }],
  ])("upload fields %j are indexed as %j", async (fields, expected) => {
    await upload({ key: "fields/media/f.webp", data: "AA==", project_name: "fields", ...fields });
    const row = await (await assetsDb()).prepare("SELECT article_id, format FROM r2_assets WHERE file_name = 'f'").first();
    expect(row).toEqual(expected);
  });

  test("a second upload of one file name replaces its index row", async () => {
    await upload({ key: "again/media/dup.webp", data: "AA==", project_name: "again", format: 1 });
    await upload({ key: "again/media/dup.png", data: "AA==", project_name: "again", format: 2 });
    expect((await listing("again")).map(({ file_name, format }) => ({ file_name, format }))).toEqual([{ file_name: "dup", format: 2 }]);
  });

  test.each([
    [{ data: "AA==", project_name: "p" }],
    [{ key: "", data: "AA==", project_name: "p" }],
    [{ key: "p/a.webp", project_name: "p" }],
    [{ key: "p/a.webp", data: "", project_name: "p" }],
    [{ key: "p/a.webp", data: "AA==" }],
    [{ key: 5, data: "AA==", project_name: "p" }],
  ])("an upload of %j answers 400", async (body) => {
    const response = await upload(body);
    expect(response.status).toBe(400);
    expect(await response.json()).toEqual({ error: "Missing required parameters" });
  });

  test("data that is not base64 answers 500 and indexes nothing", async () => {
    const response = await upload({ key: "bad/media/x.webp", data: "not*base64", project_name: "bad" });
    expect(response.status).toBe(500);
    expect(response.headers.get("Access-Control-Allow-Origin")).toBe("*");
    expect(await listing("bad")).toEqual([]);
  });

  test("DELETE removes the object and its index row", async () => {
    await upload({ key: "gone/media/keep.webp", data: "AA==", project_name: "gone" });
    await upload({ key: "gone/media/drop.webp", data: "AA==", project_name: "gone" });
    const response = await remove({ key: "gone/media/drop.webp", project_name: "gone" });
    expect(await response.json()).toEqual({ success: true });
    expect((await listing("gone")).map((row) => row.file_name)).toEqual(["keep"]);
    expect(await site.bucketObject("gone/media/drop.webp")).toBeNull();
    expect(await site.bucketObject("gone/media/keep.webp")).not.toBeNull();
    expect((await remove({ key: "gone/media/none.webp", project_name: "never-uploaded" })).status).toBe(200);
  });

  test.each([[{ key: "a/b.webp" }], [{ project_name: "p" }], [{ key: "", project_name: "p" }]])("DELETE of %j answers 400", async (body) => {
    const response = await remove(body);
    expect(response.status).toBe(400);
    expect(await response.json()).toEqual({ error: "Missing key or project_name" });
  });

  test.each(["", "?project_name="])("GET %j without a project name answers 400", async (query) => {
    const response = await site.fetch("r2", `/api/assets${query}`);
    expect(response.status).toBe(400);
    expect(await response.json()).toEqual({ error: "Missing project_name" });
  });

  test("a project that never uploaded lists []", async () => {
    expect(await listing("never-uploaded")).toEqual([]);
  });

  test.each([
    ["bulk", 2500],
    ["exact", 1000],
  ])("a project with %s rows lists all %i in id order", async (project, count) => {
    const db = await assetsDb();
    await db.batch([
      db.prepare("INSERT INTO project_id (name) VALUES (?)").bind(project),
      db.prepare("INSERT INTO project_id (name) VALUES (?)").bind(`${project}-neighbour`),
    ]);
    // Rows of the project interleaved with a neighbour's.
    await db
      .prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) " +
          "INSERT INTO r2_assets (project_id, article_id, file_name, format) " +
          "SELECT (SELECT project_id FROM project_id WHERE name = CASE WHEN i % 3 = 0 THEN ? ELSE ? END), 0, ? || '-' || i, 1 FROM n",
      )
      .bind(Math.floor(count * 1.5), `${project}-neighbour`, project, project)
      .run();
    const rows = await listing(project);
    const expected = await db
      .prepare("SELECT r.id FROM r2_assets r JOIN project_id p ON p.project_id = r.project_id WHERE p.name = ? ORDER BY r.id")
      .bind(project)
      .all<{ id: number }>();
    expect(expected.results).toHaveLength(count);
    expect(rows.map((row) => row.id)).toEqual(expected.results.map((row) => row.id));
  });

  test("the Worker's only diagnostic is the asset scan line, without tokens or e-mail addresses", () => {
    expect(site.logs.length).toBeGreaterThan(0);
    for (const line of site.logs) {
      expect(line.startsWith("[DEBUG_ASSETS_SCAN]")).toBe(true);
      expect(line).not.toContain(TOKEN);
      expect(line).not.toContain("@example.test");
    }
  });
});
