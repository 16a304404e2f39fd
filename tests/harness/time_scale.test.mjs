// The roads' and browser suites' waits read the factor when each wait starts.
import assert from "node:assert/strict";
import test from "node:test";

import { scaled, timeScale } from "../time_scale.mjs";

test("each wait reads the factor when it starts", () => {
  for (const least of [1, 3, 5, 2]) {
    process.env.QUORVANE_TEST_TIME_SCALE = String(least);
    assert.ok(timeScale() >= least, `factor ${timeScale()} under ${least}`);
    assert.ok(scaled(1_000) >= 1_000 * least);
    assert.ok(scaled(1_000) <= 1_000 * Math.max(least, 8));
  }
  delete process.env.QUORVANE_TEST_TIME_SCALE;
  assert.ok(timeScale() >= 1 && timeScale() <= 8);
});
