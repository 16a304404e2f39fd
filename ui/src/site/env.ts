// What the site generator needs from the interface, passed in so that the
// modules run in Node tests and in the page alike.

import { getDefaultMetadataValue } from "./blockDefaults";
import { textOf } from "../lib/i18n/catalogue";

export type BuildTarget = "preview" | "site";

export interface SiteEnv {
  /** Interface text of a key in the current language; the key when unknown. */
  t(key: string): string;
  /** Interface language code ("ja" or "en"). */
  lang: string;
  /** Hash or file name to a local preview address; "" when unknown. */
  resolvePreviewSrc(hashOrName: string): string;
  /** Default text of one block setting; "" when none. */
  getDefaultMetadataValue(name: string): string;
  /** "preview" resolves asset hashes of site settings to preview addresses; "site" keeps them. */
  target: BuildTarget;
  /** Diagnostic lines. */
  log(...parts: unknown[]): void;
  /** SHA-256 of the UTF-8 bytes of a text, as 64 lower-case hexadecimal digits. */
  sha256Hex(text: string): Promise<string>;
  /** Editor presets for the preview data (`get_block_presets`); may reject. */
  getBlockPresets(siteTitle: string): Promise<unknown[]>;
}

async function webCryptoSha256Hex(text: string): Promise<string> {
  const bytes = new TextEncoder().encode(text);
  const digest = await globalThis.crypto.subtle.digest("SHA-256", bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * A complete environment: the given members over quiet defaults (the text
 * catalogue of `partial.lang`, English by default; no preview addresses).
 */
export function makeSiteEnv(partial: Partial<SiteEnv> = {}): SiteEnv {
  const lang = partial.lang ?? "en";
  return {
    t: (key) => textOf(lang, key),
    lang,
    resolvePreviewSrc: () => "",
    getDefaultMetadataValue,
    target: "preview",
    log: () => {},
    sha256Hex: webCryptoSha256Hex,
    getBlockPresets: async () => [],
    ...partial,
  };
}
