// The fake Cloudflare API (server.mjs) for end-to-end tests: started on free
// loopback ports in a child process that ends with the test.
//
//   import { startFakeCloudflare } from "../fakes/cloudflare_api/fake_cloudflare.mjs";
//   const cloud = await startFakeCloudflare();          // { token?, accounts? }
//   spawn(program, { env: { ...process.env, ...cloud.env() } });
//   … the program signs in, creates, publishes; the real wrangler talks to the fake …
//   await cloud.fail("deploy");                           // the next script upload answers 500
//   await cloud.fail("secret", { times: 2, status: 403 });
//   const calls = await cloud.calls();                    // [{server, method, path, query, status, at}]
//   const page = await fetch(cloud.siteUrl("my-site", "/posts/hello"));
//   await cloud.stop();
//
// What it gives:
//   apiBaseUrl    http://127.0.0.1:<port>/client/v4, for CLOUDFLARE_API_BASE_URL
//   workerOrigin  http://127.0.0.1:<port>/{project}, for QUORVANE_WORKER_ORIGIN: each
//                 deployed Worker answers below its own script name; a path that
//                 names no deployed script goes to the Worker deployed last
//   accountId     the first account's id (`accounts` > 1 adds more: accountIds)
//   token         the API token wrangler and the program's REST calls must carry
//   env(extra)    the environment a program or a wrangler run needs: the two
//                 Cloudflare variables, the worker origin, no proxies
//   fail(route, {times, status, body})  a named step ("deploy", "secret", "backup",
//                 "assets-upload") or {method, path} made to fail
//   hold(route), held(), release(route)  the next matching request waits until
//                 released: a test acts while that step of the program is in flight
//   limits({tokenLifetime, requestBudget, requestWindow})  OAuth tokens that expire
//                 after so many seconds; a request budget past which every REST
//                 route answers 429 with retry-after (server.mjs)
//   calls(), state(), seed(entries), resetFailures(), siteUrl(project, path), stop()
//   activateDomains()     every pending R2 custom domain becomes active
//   lockObjects([{account, bucket, key}])  those objects refuse the bulk deletion
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const server = join(dirname(fileURLToPath(import.meta.url)), "server.mjs");

export async function startFakeCloudflare({ token = "test-token-0123456789", accounts = 1 } = {}) {
  const child = spawn(process.execPath,
    [server, "--token", token, "--accounts", String(accounts), "--until-stdin-closes"],
    { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, no_proxy: "*", NO_PROXY: "*" } });
  const [apiPort, workerPort] = await new Promise((resolve, reject) => {
    let text = "";
    child.once("exit", (code) => reject(new Error(`the fake Cloudflare API ended (${code}) before listening`)));
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim().split(/\s+/).map(Number));
    });
  });
  const apiOrigin = `http://127.0.0.1:${apiPort}`;
  const workerBase = `http://127.0.0.1:${workerPort}`;

  async function control(path, body) {
    const response = await fetch(apiOrigin + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`fake Cloudflare API ${path}: ${response.status}`);
    return response.json();
  }
  const accountIds = Array.from({ length: accounts }, (_, i) =>
    i === 0 ? "0123456789abcdef0123456789abcdef" : `${i}`.padStart(32, "a"));

  return {
    apiOrigin,
    apiBaseUrl: `${apiOrigin}/client/v4`,
    workerOrigin: `${workerBase}/{project}`,
    workerBase,
    accountId: accountIds[0],
    accountIds,
    token,
    env(extra = {}) {
      return { CLOUDFLARE_API_BASE_URL: `${apiOrigin}/client/v4`, CLOUDFLARE_API_TOKEN: token,
        QUORVANE_WORKER_ORIGIN: `${workerBase}/{project}`, WRANGLER_SEND_METRICS: "false",
        no_proxy: "*", NO_PROXY: "*", ...extra };
    },
    siteUrl(project, path = "/") {
      return `${workerBase}/${project}${path.startsWith("/") ? path : `/${path}`}`;
    },
    fail(route, { times = 1, status = 500, body } = {}) {
      const rule = typeof route === "string" ? { route } : { ...route };
      return control("/__fake/fail", { ...rule, times, status, ...(body === undefined ? {} : { body }) });
    },
    resetFailures: () => control("/__fake/reset-failures", {}),
    limits: (limits) => control("/__fake/limits", limits),
    hold: (route) => control("/__fake/hold", typeof route === "string" ? { route } : route),
    held: () => control("/__fake/held"),
    release: (route) => control("/__fake/release", typeof route === "string" ? { route } : route),
    calls: () => control("/__fake/calls"),
    activateDomains: () => control("/__fake/activate-domains", {}),
    lockObjects: (objects) => control("/__fake/lock-objects", { objects }),
    state: () => control("/__fake/state"),
    seed: (entries) => control("/__seed", entries),
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      await ended;
    },
  };
}
