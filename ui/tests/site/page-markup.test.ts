// The last touches of a built page: style sheets into the head, elements of
// empty addresses left out, links written as the site serves its pages, and
// ids of a block placed twice made unique.
import { describe, expect, test } from "vitest";
import { dropEmptyAddresses, hoistBodyStyles, withPageAddresses, withUniqueIds } from "../../src/site/pageMarkup";

const doc = (head: string, body: string) => `<!DOCTYPE html><html><head>${head}</head><body>${body}</body></html>`;

describe("hoistBodyStyles", () => {
  test.each([
    {
      name: "body sheets move to the end of the head, each distinct one once, in order",
      page: doc("<style>h{}</style>", "<div><style>a{}</style></div><p>x</p><style>b{}</style><style>a{}</style>"),
      want: doc("<style>h{}</style><style>a{}</style>\n<style>b{}</style>\n", "<div></div><p>x</p>"),
    },
    { name: "a sheet the head already holds is not written twice", page: doc("<style>a{}</style>", "<style>a{}</style>"), want: doc("<style>a{}</style>", "") },
    {
      name: "sheets of drawings and templates stay where they are valid",
      page: doc("", `<svg><style>.s{}</style></svg><template><style>t{}</style></template><style>a{}</style>`),
      want: doc("<style>a{}</style>\n", `<svg><style>.s{}</style></svg><template><style>t{}</style></template>`),
    },
    {
      name: "a sheet for readers without script stays in its noscript",
      page: doc("", `<noscript><style>.n{}</style></noscript><style>a{}</style>`),
      want: doc("<style>a{}</style>\n", `<noscript><style>.n{}</style></noscript>`),
    },
    { name: "a script that writes a style tag is left alone", page: doc("", `<script>var s="<style>x{}</style>";</script>`), want: doc("", `<script>var s="<style>x{}</style>";</script>`) },
    { name: "a document without a closing head is left alone", page: "<p>x</p><style>a{}</style>", want: "<p>x</p><style>a{}</style>" },
  ])("$name", ({ page, want }) => {
    expect(hoistBodyStyles(page)).toBe(want);
  });
});

describe("dropEmptyAddresses", () => {
  test.each([
    ["an image of no address", `<a href="/"><img class="logo" src="" alt="Site"></a>`, `<a href="/"></a>`],
    ["an image of blank address", `<img src="  " alt="">`, ``],
    ["an image still naming its media hash", `<img src="" data-hash="0123456789abcdef">`, `<img src="" data-hash="0123456789abcdef">`],
    ["an image with candidates only", `<img src="" srcset="/a.webp 400w">`, `<img src="" srcset="/a.webp 400w">`],
    ["a chosen image", `<img src="/a.webp" alt="">`, `<img src="/a.webp" alt="">`],
    ["an icon of no address", `<link rel="icon" href=""><link rel="stylesheet" href="/s.css">`, `<link rel="stylesheet" href="/s.css">`],
  ])("%s", (_name, html, want) => {
    expect(dropEmptyAddresses(html)).toBe(want);
  });
});

describe("withPageAddresses", () => {
  const pages = new Set(["harbour-lights", "docs/intro", "tag/sea side", "tag/港", "v1.2"]);
  test.each([
    [`<a href="/harbour-lights">`, `<a href="/harbour-lights/">`],
    [`<a class="x" href='/docs/intro#part' data-href="/docs/intro">`, `<a class="x" href='/docs/intro/#part' data-href="/docs/intro/">`],
    [`<a href="/tag/sea%20side?x=1&amp;y=2">`, `<a href="/tag/sea%20side/?x=1&amp;y=2">`],
    [`<a href="/tag/%E6%B8%AF">`, `<a href="/tag/%E6%B8%AF/">`],
    [`<a href="/v1.2">`, `<a href="/v1.2/">`],
    [`<a href="/">`, `<a href="/">`],
    [`<a href="/harbour-lights/">`, `<a href="/harbour-lights/">`],
    [`<a href="/assets/media/a.webp">`, `<a href="/assets/media/a.webp">`],
    [`<a href="//harbour-lights">`, `<a href="//harbour-lights">`],
    [`<a href="https://elsewhere.example/docs/intro">`, `<a href="https://elsewhere.example/docs/intro">`],
    [`<a href="/%E0%A4%A">`, `<a href="/%E0%A4%A">`],
  ])("%s", (html, want) => {
    expect(withPageAddresses(html, pages)).toBe(want);
  });
});

describe("withUniqueIds", () => {
  test("a second copy of a block gets its own ids and keeps its labels and links pointing at them", () => {
    const block = (n: string) => `<div id="list"><label for="box">${n}</label><input id="box" aria-describedby="hint list"><a href="#list">top</a><p id="hint"></p></div>`;
    const seen = new Set<string>();
    expect(withUniqueIds(block("1"), seen, "taxonomy-1")).toBe(block("1"));
    expect(withUniqueIds(block("2"), seen, "taxonomy-2")).toBe(
      `<div id="list-taxonomy-2"><label for="box-taxonomy-2">2</label><input id="box-taxonomy-2" aria-describedby="hint-taxonomy-2 list-taxonomy-2"><a href="#list-taxonomy-2">top</a><p id="hint-taxonomy-2"></p></div>`,
    );
    expect(withUniqueIds(`<b id="list-taxonomy-2"></b>`, seen, "taxonomy-2")).toBe(`<b id="list-taxonomy-2-taxonomy-2"></b>`);
  });
});
