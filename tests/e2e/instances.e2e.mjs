// Two starts of the real program on one profile under Xvfb: the second finds
// the first running, brings its window forward and ends with a clear message
// before it touches anything, so a temporary file the first is using (the
// built copy a publish keeps until it records it) stays; once the first has
// ended, a new start holds the profile and sweeps that leftover.
//
//   node instances.e2e.mjs --program P --webdriver W --node-modules N --artefacts A

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { invoke, parseOptions, startHardStop, startProgramSession } from "./program_session.mjs";
import { sleep } from "./webdriver_support.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(110_000, () => session?.cleanUp(true));
fs.mkdirSync(options.artefacts, { recursive: true });

// Runs the program once more; its exit status and what it wrote.
function startAgain(env) {
  return new Promise((resolve, reject) => {
    const child = spawn(options.program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the second start did not end: ${output}`));
    }, 30_000);
    child.on("exit", (status) => {
      clearTimeout(timer);
      resolve({ status, output });
    });
  });
}

try {
  session = await startProgramSession(options, { prefix: "qv-instances-", captureOutput: true });
  const backups = path.join(session.roaming, "blog_harbour", "backups");
  fs.mkdirSync(backups, { recursive: true });
  const builtCopy = path.join(backups, ".qv-tmp~built-copy~0000000000000000");
  fs.writeFileSync(builtCopy, "the copy a publish under way keeps");
  // Older than the second start, which would sweep it if it ran.
  await sleep(1_500);

  const second = await startAgain(session.env);
  assert.equal(second.status, 0, second.output);
  assert.match(second.output, /Another quorvane is already running on this profile; its window was brought forward\./);
  await session.browser.waitUntil(() => session.output.includes("another start on this profile brought the window forward"), {
    timeout: 10_000,
    timeoutMsg: "the running program was not asked to come forward",
  });
  assert.ok(fs.existsSync(builtCopy), "the second start swept a file the running program holds");
  const answer = await invoke(session.browser, "check_file_exists", { path: builtCopy });
  assert.deepEqual(answer, { ok: true, value: true }, "the running program still answers");

  // Once the first has ended, a start holds the profile and finds the leftover.
  const status = await session.restart();
  assert.equal(status, 0);
  await session.browser.waitUntil(() => !fs.existsSync(builtCopy), {
    timeout: 10_000,
    timeoutMsg: "the leftover of a program that ended stayed",
  });
  const lock = fs.readFileSync(path.join(session.temp, "state", "com.quorvane.app", ".instance.lock"), "utf8").trim();
  assert.equal(Number(lock), session.programPid(), "the lock names the running program");
  console.log("e2e.instances: passed");
  await session.close();
  session.cleanUp(false);
  disarm();
} catch (error) {
  console.error(error);
  session?.cleanUp(true);
  process.exit(1);
}
