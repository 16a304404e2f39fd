// Finishing pages: their language, preconnect line and addresses, then the
// minifier, in batches where the commands can.

import type { LeftOutImage } from "./assetReferences";
import { escapeAttr } from "./escape";
import { dropEmptyAddresses, hoistBodyStyles, withPageAddresses } from "./pageMarkup";

export interface Finisher {
  /** The page with its images' addresses; an image without registered variants is left out and its hash given to LEFT_OUT. */
  resolve(html: string, leftOut?: LeftOutImage): string;
  /** Slugs of every page of the site, for the links to them. */
  pages: ReadonlySet<string>;
  lang: string;
  preconnectHost: string;
  minify(html: string): Promise<string>;
  /** Many pages in one call, when the commands offer it. */
  minifyPages?(pages: string[]): Promise<string[]>;
}

// A batch's text in characters: a site of thousands of pages crosses the
// bridge in a few calls while no single message holds the whole site.
const MINIFY_BATCH_CHARS = 2_000_000;

/**
 * The page with its language and the preconnect line, before the minifier;
 * pages the build wrote (not the owner's own documents) also get their
 * style sheets into the head, lose the elements of empty addresses and link
 * to the site's pages by the addresses the site serves them at. LEFT_OUT
 * hears the hash of each image the page leaves out.
 */
export function pageBeforeMinifier(html: string, finisher: Finisher, ownDocument: boolean, leftOut?: LeftOutImage): string {
  let page = finisher.resolve(html, leftOut);
  if (!ownDocument) page = withPageAddresses(dropEmptyAddresses(hoistBodyStyles(page)), finisher.pages);
  page = page.replace(/<html(?:\s[^>]*)?>/i, () => `<html lang="${escapeAttr(finisher.lang)}">`);
  return page.replace(/<head(?:\s[^>]*)?>/i, () => `<head>\n<link rel="preconnect" href="https://${escapeAttr(finisher.preconnectHost)}" crossorigin />`);
}

export interface FinishedPage {
  html: string;
  /** False when the minifier failed and the page stayed as it was. */
  minified: boolean;
}

async function minifiedOrKept(page: string, finisher: Finisher): Promise<FinishedPage> {
  try {
    return { html: await finisher.minify(page), minified: true };
  } catch {
    return { html: page, minified: false };
  }
}

/** Consecutive runs of PAGES of at most MINIFY_BATCH_CHARS characters (a longer page alone). */
function batchesOf(pages: string[]): string[][] {
  const batches: string[][] = [];
  let size = Infinity;
  for (const page of pages) {
    if (size + page.length > MINIFY_BATCH_CHARS) {
      batches.push([]);
      size = 0;
    }
    batches[batches.length - 1].push(page);
    size += page.length;
  }
  return batches;
}

// Batches handed to the minifier at once: the backend minifies each call on
// a thread of its own, so the site's pages are minified on several cores
// while the page carries the next batch; a few keep the messages in flight
// to a few times one batch.
const MINIFY_CALLS_IN_FLIGHT = 4;

/** A batch through the minifier; when the batch's call fails, page by page. */
async function finishBatch(batch: string[], finisher: Finisher): Promise<FinishedPage[]> {
  const minified = batch.length > 1 ? await finisher.minifyPages!(batch).catch(() => null) : null;
  if (minified) return minified.map((html) => ({ html, minified: true }));
  const out: FinishedPage[] = [];
  for (const page of batch) out.push(await minifiedOrKept(page, finisher));
  return out;
}

/** WORK over every item, at most LIMIT at a time, answered in the items' order. */
async function inFlight<T, R>(items: T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const at = next++;
      out[at] = await work(items[at]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

/**
 * Every page (its text before the minifier) through the minifier, in order:
 * in batches where the commands can, else one by one. A batch that fails goes
 * again page by page, and a page whose minifier fails stays as it is.
 */
export async function finishPages(pages: string[], finisher: Finisher): Promise<FinishedPage[]> {
  if (!finisher.minifyPages) {
    const out: FinishedPage[] = [];
    for (const page of pages) out.push(await minifiedOrKept(page, finisher));
    return out;
  }
  return (await inFlight(batchesOf(pages), MINIFY_CALLS_IN_FLIGHT, (batch) => finishBatch(batch, finisher))).flat();
}
