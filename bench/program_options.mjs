// Where the benchmarks that drive the real program find it, its driver and the
// interface's sources and packages, from the top of the source tree.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

/** The options `startProgramSession` takes; PROGRAM defaults to the build tree's. */
export function programOptions(program) {
  return {
    program: program ?? path.join(top, "build/src/main/quorvane"),
    webdriver: "/usr/bin/WebKitWebDriver",
    "node-modules": path.join(top, "ui/node_modules"),
    ui: path.join(top, "ui"),
  };
}

/**
 * What a bench prints of a session's slow WebDriver requests (a session started
 * `patient`): "" when none took longer than the bound, else their count, the
 * longest and the load, so that a slow run reads as slow rather than failing.
 */
export function slowRequestsNote(slowRequests) {
  if (slowRequests.length === 0) return "";
  const longest = slowRequests.reduce((a, b) => (b.ms > a.ms ? b : a));
  const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0];
  return ` (slow: ${slowRequests.length} WebDriver request${slowRequests.length === 1 ? "" : "s"} over 30 s, ` +
    `the longest ${(longest.ms / 1000).toFixed(1)} s for ${longest.what}; load ${load})`;
}
