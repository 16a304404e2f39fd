// A close of the program's window through the desktop (the window manager's
// close request) while the page has said that a publish runs: the window asks
// in the screen's language, "Cancel" keeps the window and the program, the
// close button closes it; once the publish has ended the window closes at
// once. In English and Japanese, in the real program.
//
//   node close_during_publish.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A --closer X

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { execFile } from "node:child_process";

import { invoke, loadInterfaceModules, parseOptions, startHardStop, startProgramSession } from "./program_session.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(200_000, () => session?.cleanUp(true));
fs.mkdirSync(options.artefacts, { recursive: true });

const closer = (...args) =>
  new Promise((resolve) => execFile(options.closer, args, { timeout: 30_000 }, (error, _out, stderr) => resolve(error ? `failed: ${stderr}` : "ok")));

// The question the page asks while its publish runs, as it asks it.
const askDuringPublish = (browser, texts) =>
  invoke(browser, "ask_before_closing_window", { question: texts.CONFIRM_CLOSE_DURING_PUBLISH, confirmLabel: texts.BTN_CLOSE, cancelLabel: texts.BTN_CANCEL });

// The helper's binary PPM of the screen as a PNG: GTK's dialog is no part of
// the web view, so WebDriver's screenshots do not show it.
function pngOfPpm(ppm) {
  const [, width, height] = ppm.subarray(0, 40).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+255\s/).map(Number);
  const pixels = ppm.subarray(ppm.length - width * height * 3);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) pixels.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

// A close request with the dialog answered `answer`; the screen is kept as a PNG.
async function closeAnswering(answer, name) {
  const ppm = path.join(options.artefacts, `${name}.ppm`);
  const answered = closer("answer", answer, ppm);
  assert.equal(await closer("request", "Quorvane"), "ok", `${name}: the close request was not sent`);
  assert.equal(await answered, "ok", `${name}: no question was asked, or it was not answered`);
  fs.writeFileSync(path.join(options.artefacts, `${name}.png`), pngOfPpm(fs.readFileSync(ppm)));
  fs.rmSync(ppm, { force: true });
}

const running = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function stillOpen(name) {
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  assert.ok(running(session.programPid()), `${name}: the program ended`);
  const title = await session.browser.execute(() => document.title);
  assert.equal(typeof title, "string", `${name}: the window's page no longer answers`);
}

async function main() {
  const { en, ja } = await loadInterfaceModules(options);
  session = await startProgramSession(options, { prefix: "quorvane-e2e-close-", keyring: false });

  // English: Cancel keeps the window; after the publish a close is at once.
  let answer = await askDuringPublish(session.browser, en);
  assert.ok(answer.ok, `the question was refused: ${answer.rejection}`);
  await closeAnswering("keep", "close_during_publish-01-question-en");
  await stillOpen("en, Cancel");
  answer = await invoke(session.browser, "ask_before_closing_window", { question: null, confirmLabel: "", cancelLabel: "" });
  assert.ok(answer.ok, `the question was not withdrawn: ${answer.rejection}`);
  assert.equal(await closer("request", "Quorvane"), "ok", "the close request after the publish was not sent");
  assert.equal(await session.restart(), 0, "the window closed at once after the publish, and the program exited cleanly");

  // Japanese: Cancel keeps it, the close button closes it.
  answer = await askDuringPublish(session.browser, ja);
  assert.ok(answer.ok, `the question was refused: ${answer.rejection}`);
  await closeAnswering("keep", "close_during_publish-02-question-ja");
  await stillOpen("ja, Cancel");
  await closeAnswering("close", "close_during_publish-03-question-ja-closing");
  assert.equal(await session.close(), 0, "the confirmed close ends the program cleanly");
  session.cleanUp(false);
  session = null;
}

main().then(
  () => {
    disarm();
    console.log("e2e.close_during_publish: passed");
    process.exit(0);
  },
  (error) => {
    console.error(error);
    session?.cleanUp(true);
    process.exit(1);
  },
);
