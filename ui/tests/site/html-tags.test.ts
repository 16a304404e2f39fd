// The tag scanner under the page steps, and the asset index that hands each
// page the rows of the hashes it names.
import { describe, expect, it } from "vitest";
import { AssetIndex } from "../../src/site/assetIndex";
import { rewriteTags, scanTags } from "../../src/site/htmlTags";
import type { RegisteredAsset } from "../../src/site/types";

const names = (html: string) => scanTags(html).map((tag) => `${tag.closing ? "/" : ""}${tag.name}@${tag.start}`);

describe("scanTags", () => {
  it.each([
    ["a closing tag in capitals", "<script>if (a<b) x()</SCRIPT><p>", ["script@0", "/script@20", "p@29"]],
    ["a closing tag in mixed case", "<style>a<b{}</StYlE><i>", ["style@0", "/style@12", "i@20"]],
    ["a letter whose lower case is longer before the script", "İİ<script>a<b</script><p>", ["script@2", "/script@13", "p@22"]],
    ["a script never closed", "<p><script>a<b", ["p@0", "script@3"]],
    ["a look-alike of the closing tag first", "<script>'</scrip'</script><b>", ["script@0", "/script@17", "b@26"]],
  ])("skips the raw text of script and style: %s", (_name, html, expected) => {
    expect(names(html)).toEqual(expected);
  });

  it("answers each text's own tags when texts alternate", () => {
    const first = `<a href="/x">x</a>`;
    const second = `<img src="">`;
    expect(names(first)).toEqual(["a@0", "/a@14"]);
    expect(names(second)).toEqual(["img@0"]);
    expect(names(first)).toEqual(["a@0", "/a@14"]);
    expect(rewriteTags(second, (tag) => (tag.name === "img" ? "" : null))).toBe("");
    expect(rewriteTags(first, (tag) => (tag.name === "a" && !tag.closing ? `<a href="/x/">` : null))).toBe(`<a href="/x/">x</a>`);
  });
});

describe("AssetIndex.rowsIn", () => {
  const row = (hash: string, size: number): RegisteredAsset => ({ asset_hash: hash, size, target_width: 100 * size, target_format: 1 });
  const rows = [row("00000000000000aa", 1), row("ABCDEF0123456789", 2), row("00000000000000aa", 3), row("1111111111111111", 1)];
  const index = new AssetIndex(rows);

  it.each([
    ["a hash alone", "0000000000000 0aa 00000000000000aa", [rows[0], rows[2]]],
    ["a hash in other letter case, at the very end", `src="abcdef0123456789`, [rows[1]]],
    ["a hash inside a longer run", "x00abcdef0123456789ff", [rows[1]]],
    ["two hashes, answered in registration order", "1111111111111111 ABCDEF0123456789 00000000000000AA", [rows[0], rows[1], rows[2], rows[3]]],
    ["runs of fifteen digits only", "00000000000000a 111111111111111", []],
  ])("%s", (_name, text, expected) => {
    expect(index.rowsIn(text)).toEqual(expected);
  });
});
