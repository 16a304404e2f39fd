// Pages through the minifier in batches, several calls at once.
import { describe, expect, it } from "vitest";
import { finishPages, type Finisher } from "../../src/site/finishPages";

// Pages of 900,000 characters: two fill one batch.
const pages = Array.from({ length: 12 }, (_, i) => `<p>${i}</p>` + " ".repeat(900_000));

function finisher(minifyPages: (pages: string[]) => Promise<string[]>, minify = async (html: string) => `ONE:${html.slice(0, 8)}`): Finisher {
  return { resolve: (html) => html, pages: new Set(), lang: "en", preconnectHost: "h", minify, minifyPages };
}

describe("finishPages", () => {
  it("keeps a few calls in flight, answers in the pages' order whatever order the calls end in", async () => {
    let inFlight = 0;
    let most = 0;
    const calls: string[][] = [];
    const waiting: (() => void)[] = [];
    const minifyPages = async (batch: string[]) => {
      calls.push(batch);
      most = Math.max(most, ++inFlight);
      await new Promise<void>((settle) => waiting.push(settle));
      inFlight--;
      return batch.map((page) => `MANY:${page.slice(0, 8)}`);
    };
    const done = finishPages(pages, finisher(minifyPages));
    // The later calls end first.
    while (calls.length < 6 || waiting.length > 0) {
      await new Promise((r) => setTimeout(r, 0));
      waiting.pop()?.();
    }
    const out = await done;
    expect(calls.map((batch) => batch.length)).toEqual([2, 2, 2, 2, 2, 2]);
    expect(most).toBe(4);
    expect(out.map((page) => page.html)).toEqual(pages.map((page) => `MANY:${page.slice(0, 8)}`));
    expect(out.every((page) => page.minified)).toBe(true);
  });

  it("sends a batch whose call failed page by page, and keeps a page whose minifier failed as it is", async () => {
    const minifyPages = async (batch: string[]) => {
      if (batch[0].startsWith("<p>2</p>")) throw "bridge down";
      return batch.map((page) => `MANY:${page.slice(0, 8)}`);
    };
    const minify = async (html: string) => {
      if (html.startsWith("<p>3</p>")) throw "minifier failed";
      return `ONE:${html.slice(0, 8)}`;
    };
    const out = await finishPages(pages, finisher(minifyPages, minify));
    expect(out.map((page) => page.html.slice(0, 13))).toEqual([
      "MANY:<p>0</p>", "MANY:<p>1</p>", "ONE:<p>2</p>", pages[3].slice(0, 13), "MANY:<p>4</p>", "MANY:<p>5</p>",
      "MANY:<p>6</p>", "MANY:<p>7</p>", "MANY:<p>8</p>", "MANY:<p>9</p>", "MANY:<p>10</p", "MANY:<p>11</p",
    ]);
    expect(out.map((page) => page.minified)).toEqual([true, true, true, false, ...Array(8).fill(true)]);
  });
});
