// Debian's Chromium as the site tests browse the Worker on loopback: headless,
// without the first-run and background traffic, and cut off from every host
// but loopback (web fonts, share links), as a reader's filter would be.
import { chromium, type BrowserContext } from "playwright-core";

export const CHROMIUM_PATH = "/usr/bin/chromium";
/** The switches every run takes besides its headless mode. */
export const QUIET_CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

/** A browser with its profile in PROFILE that reaches loopback only, at a desktop window's size. */
export async function openLoopbackBrowser(profile: string): Promise<BrowserContext> {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: ["--headless", ...QUIET_CHROMIUM_FLAGS],
    viewport: { width: 1200, height: 900 },
  });
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
  return context;
}
