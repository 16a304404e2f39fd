// How much longer the harness's waits are on a loaded machine: every wait of
// the roads and browser suites is its idle-machine length times this factor.
// QUORVANE_TEST_TIME_SCALE sets it (scripts/test sets it from the machine);
// unset, it is the load per usable core, rounded up, between 1 and 8. The same
// rule is in tests/time_scale.hpp and scripts/test.
import os from "node:os";

function fromMachine() {
  const cores = Math.max(1, os.availableParallelism?.() ?? os.cpus().length);
  return Math.min(8, Math.max(1, Math.ceil(os.loadavg()[0] / cores)));
}

function fromEnvironment() {
  const given = Number.parseInt(process.env.QUORVANE_TEST_TIME_SCALE ?? "", 10);
  return Number.isInteger(given) && given >= 1 ? given : null;
}

export const timeScale = fromEnvironment() ?? fromMachine();

/** `ms` milliseconds of an idle machine, on this one. */
export const scaled = (ms) => ms * timeScale;
