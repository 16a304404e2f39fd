// What a person meets on a first walk through the program: names typed in
// their own language, refusals said where the text is typed, and read-only
// views that stay read-only.
import { describe, expect, it } from "vitest";
import { themeIdOf } from "../../src/components/design/design.svelte";
import { siteIdProblem } from "../../src/workflows/siteCreation";

describe("theme names", () => {
  it.each([
    ["港カラー", "港カラー"],
    ["  Harbour Colours ", "harbour-colours"],
    ["Über Theme", "über-theme"],
    ["夏 の 海", "夏-の-海"],
    ["My theme! (v2)", "my-theme-v2"],
    ["!!! ???", ""],
    ["。、！", ""],
  ])("%j becomes the id %j", (typed, id) => {
    expect(themeIdOf(typed)).toBe(id);
  });
});

describe("site IDs", () => {
  const existing = ["harbour", "demo_page"];
  it.each([
    ["", "ALERT_PROJECT_ID_REQUIRED"],
    ["   ", "ALERT_PROJECT_ID_REQUIRED"],
    ["my blog", "MSG_SITE_ID_CHARACTERS"],
    ["灯台", "MSG_SITE_ID_CHARACTERS"],
    ["blog灯台", "MSG_SITE_ID_CHARACTERS"],
    ["my_blog", "MSG_SITE_ID_CHARACTERS"],
    ["harbour", "MSG_SITE_ID_TAKEN"],
    [" harbour ", "MSG_SITE_ID_TAKEN"],
    ["harbour-2", ""],
    ["my-blog", ""],
  ])("%j is refused with %j", (typed, key) => {
    expect(siteIdProblem(typed, existing)).toBe(key);
  });
});
