// How much longer the harness's waits are on a loaded machine: every wait of
// the roads and browser suites is its idle-machine length times this factor,
// read when the wait starts, so that a load that comes while the tests run
// stretches the waits that start after it. The factor is the load per usable
// core, rounded up, between 1 and 8; the load is the one-minute average, or
// the threads runnable at this moment when they are more (the average trails a
// load that has just come by a minute). QUORVANE_TEST_TIME_SCALE, when given,
// is the least factor. The same rule is in tests/time_scale.hpp and
// tests/load_deadline.sh.
import fs from "node:fs";
import os from "node:os";

function loadNow() {
  let runnable = 0;
  try {
    runnable = Number.parseInt(fs.readFileSync("/proc/loadavg", "utf8").split(" ")[3], 10) || 0;
  } catch {
    // No /proc: the average alone.
  }
  return Math.max(os.loadavg()[0], runnable);
}

function fromMachine() {
  const cores = Math.max(1, os.availableParallelism?.() ?? os.cpus().length);
  return Math.min(8, Math.max(1, Math.ceil(loadNow() / cores)));
}

function leastFromEnvironment() {
  const given = Number.parseInt(process.env.QUORVANE_TEST_TIME_SCALE ?? "", 10);
  return Number.isInteger(given) && given >= 1 ? given : 1;
}

/** The factor for a wait that starts now. */
export const timeScale = () => Math.max(leastFromEnvironment(), fromMachine());

/** `ms` milliseconds of an idle machine, on this one, for a wait that starts now. */
export const scaled = (ms) => ms * timeScale();

/**
 * Keeps a Playwright context's default wait at `ms` of an idle machine as the
 * load changes: set now and again every few seconds, so that a wait that names
 * no time of its own gets the factor of about when it starts.
 */
export function followLoad(context, ms) {
  context.setDefaultTimeout(scaled(ms));
  setInterval(() => context.setDefaultTimeout(scaled(ms)), 5_000).unref();
}
