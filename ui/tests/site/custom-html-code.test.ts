import { describe, expect, it } from "vitest";
import { assembleBlockMetadata } from "../../src/site/assembleBlockMetadata";
import type { LayoutConfig } from "../../src/site/types";

describe("custom HTML code in attribute form", () => {
  const layout = (metadata: Record<string, string> | undefined): LayoutConfig => ({ columns: [], blocks: [{ id: "custom-html-1", visible: true, metadata }] });
  const CASES: [string, Record<string, string> | undefined, string][] = [
    ["escapes markup, quotes and braces", { html_code: `<b a="1" b='2'>&{{site_title}}</b>` }, "&lt;b a=&quot;1&quot; b=&#x27;2&#x27;&gt;&amp;&#123;&#123;site_title}}&lt;/b&gt;"],
    ["keeps backticks, backslashes and ${", { html_code: "`\\${x}`" }, "`\\$&#123;x}`"],
    ["gives the empty text without code", undefined, ""],
  ];
  it.each(CASES)("%s", (_name, metadata, expected) => {
    const out = assembleBlockMetadata(layout(metadata), [], {}, { "custom-html-1": "<!-- BLOCK_TYPE: custom-html -->" }, "");
    expect(out.blocks[0].metadata!.html_code_attr).toBe(expected);
  });

  it("adds nothing to blocks of other kinds", () => {
    const out = assembleBlockMetadata(layout({ html_code: "<b>" }), [], {}, { "custom-html-1": "<div></div>" }, "");
    expect(out.blocks[0].metadata!.html_code_attr).toBeUndefined();
  });
});
