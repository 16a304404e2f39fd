// Lighthouse over the published sites; run by bench/lighthouse/run, never by ctest.
// A plain object: this folder does not see the interface's packages.
import { fileURLToPath } from "node:url";

export default {
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: { include: ["bench/lighthouse/*.bench-run.ts"], environment: "node", globals: true, testTimeout: 3_600_000, hookTimeout: 600_000 },
};
