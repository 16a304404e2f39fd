// Who may call which route and method, the preflight answers, the common
// response forms, the AI proxy and the way to the static files.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { bearer, freshAddress, headerMap, type Host, MODEL, post, startWorkerSite, TOKEN, type WorkerSite } from "./harness";

let site: WorkerSite;
beforeAll(async () => {
  site = await startWorkerSite(["r2", "local", "unset", "empty", "blank"]);
}, 60_000);
afterAll(async () => {
  await site?.dispose();
});

type Credential = "none" | "wrong" | "right";
const CREDENTIALS: Credential[] = ["none", "wrong", "right"];

function withCredential(init: RequestInit, credential: Credential): RequestInit {
  const headers = new Headers(init.headers);
  if (credential === "wrong") headers.set("Authorization", `Bearer ${TOKEN.replace(/0/g, "1")}`);
  if (credential === "right") headers.set("Authorization", `Bearer ${TOKEN}`);
  return { ...init, headers };
}

// A request each route serves successfully when it is allowed at all.
const VALID_REQUESTS: Record<string, Record<string, () => [string, RequestInit]>> = {
  "/api/ai": {
    POST: () => ["/api/ai", post({ messages: [{ role: "user", content: "hello" }] })],
  },
  "/api/backup": {
    GET: () => ["/api/backup?project_id=900", { method: "GET" }],
    POST: () => ["/api/backup", post({ project_id: 900, timestamp: "20260101_000000", data: "H4sI" })],
    DELETE: () => ["/api/backup?project_id=900&timestamp=20260101_000000", { method: "DELETE" }],
  },
  "/api/comments": {
    GET: () => ["/api/comments?project_id=900&article_id=1&article_type=1", { method: "GET" }],
    POST: () => ["/api/comments", post({ project_id: 900, article_id: 1, article_type: 1, content: "hi" }, { ip: freshAddress() })],
  },
  "/api/custom-comments": {
    GET: () => ["/api/custom-comments?project_id=900&form_id=101", { method: "GET" }],
    POST: () => ["/api/custom-comments", post({ project_id: 900, author_name: "A", content: "hi" }, { ip: freshAddress() })],
  },
  "/api/assets": {
    GET: () => ["/api/assets?project_name=authz", { method: "GET" }],
    POST: () => ["/api/assets", post({ key: "authz/media/a.webp", data: "AAEC", project_name: "authz" })],
    DELETE: () => ["/api/assets", post({ key: "authz/media/a.webp", project_name: "authz" }, { method: "DELETE" })],
  },
};

// Which methods need the token, per route; every other method a route does
// not serve answers 405 (after the token where the whole route is protected).
const PROTECTED: Record<string, "all" | string[]> = {
  "/api/ai": "all",
  "/api/backup": "all",
  "/api/comments": [],
  "/api/custom-comments": ["GET"],
  "/api/assets": ["POST", "DELETE"],
};
const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE"];

function expectedStatus(route: string, method: string, credential: Credential): number {
  const rule = PROTECTED[route];
  const needsToken = rule === "all" || rule.includes(method);
  if (needsToken && credential !== "right") return 401;
  return VALID_REQUESTS[route][method] ? 200 : 405;
}

const AUTHORISATION_TABLE = Object.keys(PROTECTED).flatMap((route) =>
  METHODS.flatMap((method) =>
    CREDENTIALS.map((credential) => ({ route, method, credential, status: expectedStatus(route, method, credential) })),
  ),
);

describe("authorisation of every route and method", () => {
  test.each(AUTHORISATION_TABLE)("$method $route with $credential token answers $status", async ({ route, method, credential, status }) => {
    const make = VALID_REQUESTS[route][method];
    const [path, init] = make ? make() : [route, { method }];
    const response = await site.fetch("r2", path, withCredential({ ...init, method }, credential));
    expect(response.status).toBe(status);
    if (status === 401) {
      expect(await response.json()).toEqual({ error: "Unauthorized" });
      expect(response.headers.get("Content-Type")).toBe("application/json");
      expect(response.headers.get("Access-Control-Allow-Origin")).toBe("*");
    } else {
      await response.arrayBuffer();
    }
  });

  const PROTECTED_REQUESTS: [string, () => [string, RequestInit]][] = [
    ["POST /api/ai", VALID_REQUESTS["/api/ai"].POST],
    ["GET /api/backup", VALID_REQUESTS["/api/backup"].GET],
    ["POST /api/backup", VALID_REQUESTS["/api/backup"].POST],
    ["GET /api/custom-comments", VALID_REQUESTS["/api/custom-comments"].GET],
    ["POST /api/assets", VALID_REQUESTS["/api/assets"].POST],
    ["DELETE /api/assets", VALID_REQUESTS["/api/assets"].DELETE],
  ];
  const SECRETLESS: Host[] = ["unset", "empty", "blank"];
  const PRESENTED = [TOKEN, "", " ", "Bearer", "undefined"];
  test.each(SECRETLESS)("a secret that is %s authorises no request", async (host) => {
    for (const [, make] of PROTECTED_REQUESTS)
      for (const presented of PRESENTED) {
        const [path, init] = make();
        const headers = new Headers(init.headers);
        headers.set("Authorization", presented === TOKEN ? `Bearer ${TOKEN}` : presented);
        const response = await site.fetch(host, path, { ...init, headers });
        expect(response.status, `${init.method} ${path} with "${presented}"`).toBe(401);
        await response.arrayBuffer();
      }
  });

  const HEADER_FORMS: [string, string, number][] = [
    ["canonical", `Bearer ${TOKEN}`, 200],
    ["lower-case prefix, several blanks, trailing blank", `bearer    ${TOKEN} `, 200],
    ["upper-case prefix", `BEARER ${TOKEN}`, 200],
    ["tab after the prefix", `Bearer\t${TOKEN}`, 200],
    ["no prefix: compared whole", TOKEN, 200],
    ["prefix without white space", `Bearer${TOKEN}`, 401],
    ["prefix twice", `Bearer Bearer ${TOKEN}`, 401],
    ["other scheme", `Basic ${TOKEN}`, 401],
    ["token with a character more", `Bearer ${TOKEN}0`, 401],
    ["token cut short", `Bearer ${TOKEN.slice(0, -1)}`, 401],
    ["token in upper case", `Bearer ${TOKEN.toUpperCase()}`, 401],
    ["empty header", "", 401],
  ];
  test.each(HEADER_FORMS)("Authorization header, %s", async (_name, header, status) => {
    const response = await site.fetch("r2", "/api/backup?project_id=901", { headers: { Authorization: header } });
    expect(response.status).toBe(status);
    await response.arrayBuffer();
  });
});

describe("preflight", () => {
  const ALLOWED: [string, string, string][] = [
    ["/api/ai", "GET, POST, OPTIONS", "Content-Type, Authorization"],
    ["/api/backup", "GET, POST, DELETE, OPTIONS", "Content-Type, Authorization"],
    ["/api/comments", "GET, POST, OPTIONS", "Content-Type"],
    ["/api/custom-comments", "GET, POST, OPTIONS", "Content-Type, Authorization"],
    ["/api/assets", "GET, POST, DELETE, OPTIONS", "Content-Type, Authorization"],
  ];
  const HOSTS_TO_ASK: Host[] = ["r2", "local", "unset"];
  test.each(ALLOWED.flatMap(([route, methods, headers]) => HOSTS_TO_ASK.map((host) => ({ route, host, methods, headers }))))(
    "OPTIONS $route on $host answers 200 without a body",
    async ({ route, host, methods, headers }) => {
      const response = await site.fetch(host, route, { method: "OPTIONS" });
      expect(response.status).toBe(200);
      expect(await response.text()).toBe("");
      expect(headerMap(response)).toMatchObject({
        "access-control-allow-origin": "*",
        "access-control-allow-methods": methods,
        "access-control-allow-headers": headers,
      });
    },
  );
});

describe("common response forms", () => {
  test("a method a route does not serve answers the plain text without CORS headers", async () => {
    const response = await site.fetch("r2", "/api/comments", { method: "PUT" });
    expect(response.status).toBe(405);
    expect(await response.text()).toBe("Method Not Allowed");
    expect(response.headers.get("Access-Control-Allow-Origin")).toBeNull();
  });

  test.each([
    ["/api/comments", post("{not json", { ip: freshAddress() })],
    ["/api/custom-comments", post("{not json", { ip: freshAddress() })],
    ["/api/backup", post("{not json", { token: TOKEN })],
    ["/api/assets", post("{not json", { token: TOKEN })],
    ["/api/ai", post("{not json", { token: TOKEN })],
  ])("an unparsable body to %s answers 500 with the message and only the CORS header", async (route, init) => {
    const response = await site.fetch("r2", route, init);
    expect(response.status).toBe(500);
    const body = (await response.json()) as { error: string };
    expect(typeof body.error).toBe("string");
    expect(body.error.length).toBeGreaterThan(0);
    expect(response.headers.get("Access-Control-Allow-Origin")).toBe("*");
    expect(response.headers.get("Content-Type")).not.toBe("application/json");
  });
});

describe("/api/ai", () => {
  test("runs the generated model with the messages and 2048 tokens", async () => {
    const messages = [
      { role: "system", content: "be brief" },
      { role: "user", content: "hello" },
    ];
    const response = await site.fetch("r2", "/api/ai", post({ messages }, { token: TOKEN }));
    expect(response.status).toBe(200);
    expect(headerMap(response)).toMatchObject({ "content-type": "application/json", "access-control-allow-origin": "*" });
    expect(await response.json()).toEqual({ response: "stand-in answer", model: MODEL, input: { messages, max_tokens: 2048 } });
  });

  test.each([
    ["an offered model", "@cf/qwen/qwen1.5-14b-chat", "@cf/qwen/qwen1.5-14b-chat"],
    ["a model the assistant does not offer", "@cf/someone/expensive-model", MODEL],
    ["a model that is not a text", 42, MODEL],
  ])("a request naming %s runs the right model", async (_name, asked, expected) => {
    const body = { messages: [{ role: "user", content: "hello" }], model: asked };
    const response = await site.fetch("r2", "/api/ai", post(body, { token: TOKEN }));
    expect(((await response.json()) as { model: string }).model).toBe(expected);
  });

  test("an absent list of messages counts as empty", async () => {
    const response = await site.fetch("r2", "/api/ai", post({}, { token: TOKEN }));
    expect(((await response.json()) as { input: unknown }).input).toEqual({ messages: [], max_tokens: 2048 });
  });

  test.each([
    ["an empty body", ""],
    ["a failing model", JSON.stringify({ messages: [{ role: "user", content: "fail" }] })],
  ])("%s answers 500 with the message", async (_name, body) => {
    const response = await site.fetch("r2", "/api/ai", post(body, { token: TOKEN }));
    expect(response.status).toBe(500);
    const answer = (await response.json()) as { error: string };
    expect(answer.error.length).toBeGreaterThan(0);
    if (body.includes("fail")) expect(answer.error).toContain("model unavailable");
  });
});

describe("static files", () => {
  const PATHS: [string, number][] = [
    ["/", 200],
    ["/docs/intro/", 200],
    ["/files/code/index.js", 200],
    ["/index.js", 404],
    ["/wrangler.toml", 404],
    ["/.assetsignore", 404],
    ["/.wrangler/state.txt", 404],
  ];
  test.each(PATHS.flatMap(([path, status]) => (["r2", "local"] as Host[]).map((host) => ({ path, status, host }))))(
    "$path on $host answers $status",
    async ({ path, status, host }) => {
      const response = await site.fetch(host, path);
      expect(response.status).toBe(status);
      await response.arrayBuffer();
    },
  );

  test.each(["/api/comments/", "/api/backup/", "/api/ai/", "/API/comments", "/api/assets/list", "/api"])(
    "%s is not an API route and goes to the static files",
    async (path) => {
      const response = await site.fetch("r2", `${path}?project_id=1&article_id=1&article_type=1`, bearer(TOKEN));
      expect(response.status).toBe(404);
      expect(response.headers.get("Access-Control-Allow-Origin")).toBeNull();
      await response.arrayBuffer();
    },
  );
});
