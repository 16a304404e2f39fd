// The first screens on a machine that lacks what the program needs, in
// English and Japanese, in the real program: a data folder that cannot be
// written makes the language buttons say so and name the folder; without a
// Secret Service the sign-in card says the desktop's keyring cannot be
// reached and what that stops; without Node.js the sign-in says that Node.js
// with npx is needed and how to install it; a damaged settings file is set
// aside and the language choice goes on.
//
//   node first_start_failures.e2e.mjs --program P --webdriver W --node-modules N --ui U --artefacts A

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { loadInterfaceModules, parseOptions, screenshots, startHardStop, startProgramSession, textOf, waitFor } from "./program_session.mjs";

const options = parseOptions();
let session = null;
const disarm = startHardStop(300_000, () => session?.cleanUp(true));
const shot = screenshots(options.artefacts, "first_start_failures");

const visible = (browser, selector, timeout = 20_000) => browser.$(selector).waitForDisplayed({ timeout });
// The catalogue's text up to its first placeholder: what the screen must show whatever the detail.
const lead = (text) => text.split("{")[0].trim();

// A file stands where the data folder belongs: nothing can be written there.
async function unwritableDataFolder(texts, lang) {
  let folder = "";
  session = await startProgramSession(options, {
    prefix: `quorvane-e2e-first-start-${lang}-`,
    prepare: ({ roaming }) => {
      folder = roaming;
      fs.mkdirSync(path.dirname(roaming), { recursive: true });
      fs.writeFileSync(roaming, "not a folder");
    },
  });
  const browser = session.browser;
  await visible(browser, `#tl-lang-${lang}`);
  await browser.$(`#tl-lang-${lang}`).click();
  await visible(browser, ".tl-lang-problem");
  const said = await textOf(browser, ".tl-lang-problem");
  assert.ok(said.startsWith(texts.ERR_DATA_FOLDER_NOT_WRITABLE), `${lang}: the first screen does not say the folder cannot be written: ${said}`);
  assert.ok(said.includes(folder), `${lang}: the first screen does not say where: ${said}`);
  assert.equal(await browser.$(".tl-lang-card").isDisplayed(), true, `${lang}: the language chooser stays`);
  await shot(browser, `data-folder-${lang}`);
  assert.equal(await session.close(), 0, "the program exits cleanly");
  session.cleanUp(false);
  session = null;
}

// A settings file left damaged (bytes that are not UTF-8, or a folder in its
// place): the language choice goes on to the sign-in, and the damaged file is
// kept aside beside the new one.
async function damagedSettingsFile(texts, lang, damage) {
  let roaming = "";
  session = await startProgramSession(options, {
    prefix: `quorvane-e2e-first-start-damaged-${lang}-`,
    prepare: (profile) => {
      roaming = profile.roaming;
      fs.mkdirSync(roaming, { recursive: true });
      damage(path.join(roaming, "config.json"));
    },
  });
  const browser = session.browser;
  await visible(browser, `#tl-lang-${lang}`);
  await browser.$(`#tl-lang-${lang}`).click();
  await visible(browser, ".tl-login-card");
  assert.equal(await browser.$(".tl-lang-problem").isExisting(), false,
    `${lang}: the first screen shows a problem: ${await textOf(browser, ".tl-lang-problem")}`);
  assert.equal(JSON.parse(fs.readFileSync(path.join(roaming, "config.json"), "utf8")).lang, lang, `${lang}: the choice is not stored`);
  assert.ok(fs.readdirSync(roaming).some((name) => name.startsWith("config.json.corrupt-")), `${lang}: the damaged file is not kept aside`);
  await shot(browser, `damaged-settings-${lang}`);
  assert.equal(await session.close(), 0, "the program exits cleanly");
  session.cleanUp(false);
  session = null;
}

// No session bus with a Secret Service, and a PATH without node and npx.
async function missingKeyringAndNode(texts, lang) {
  session = await startProgramSession(options, {
    prefix: `quorvane-e2e-first-start-bare-${lang}-`,
    keyring: false,
    extraEnv: { PATH: "/nonexistent" },
  });
  const browser = session.browser;
  await visible(browser, `#tl-lang-${lang}`);
  await browser.$(`#tl-lang-${lang}`).click();
  await visible(browser, ".tl-login-card");
  await visible(browser, ".tl-keyring-problem", 60_000);
  const keyring = await textOf(browser, ".tl-keyring-problem");
  assert.ok(keyring.startsWith(lead(texts.MSG_KEYRING_UNREACHABLE)), `${lang}: the sign-in does not say the keyring cannot be reached: ${keyring}`);
  await browser.$("#tl-login-wrangler").click();
  await waitFor(browser, async () => ((await textOf(browser, ".tl-portal-status span")) ?? "").includes(texts.ERR_NODE_MISSING),
    `${lang}: the sign-in does not say that Node.js is needed (shown: ${await textOf(browser, ".tl-portal-status span")})`, 30_000);
  await shot(browser, `no-keyring-no-node-${lang}`);
  assert.equal(await session.close(), 0, "the program exits cleanly");
  session.cleanUp(false);
  session = null;
}

let failed = false;
try {
  const { en, ja } = await loadInterfaceModules(options);
  for (const [lang, texts] of [["en", en], ["ja", ja]]) {
    await unwritableDataFolder(texts, lang);
    await missingKeyringAndNode(texts, lang);
  }
  await damagedSettingsFile(en, "en", (file) => fs.writeFileSync(file, Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d])));
  await damagedSettingsFile(ja, "ja", (file) => fs.mkdirSync(file));
  console.log("e2e: first start failures passed");
} catch (error) {
  failed = true;
  console.error("e2e: failed:", error);
  await session?.browser?.saveScreenshot(path.join(options.artefacts, "first_start_failures-failure.png")).catch(() => {});
} finally {
  disarm();
  session?.cleanUp(failed);
}
process.exit(failed ? 1 : 0);
