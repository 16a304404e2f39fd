// The published site served by the generated Worker and browsed in Chromium;
// kept out of the plain Node run because it starts a browser.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  root: fileURLToPath(new URL("../../..", import.meta.url)),
  test: { include: ["tests/site/browser/*.e2e.ts"], environment: "node", testTimeout: 60_000, hookTimeout: 60_000 },
});
