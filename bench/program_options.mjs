// Where the benchmarks that drive the real program find it, its driver and the
// interface's sources and packages, from the top of the source tree.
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
