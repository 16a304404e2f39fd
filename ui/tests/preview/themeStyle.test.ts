import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import {
  DEFAULT_THEME_PARAMS, baseLiveCss, generateThemeHtml, savedShadow, liveShadow, shiftThemeHue, standardLiveCss, type ThemeParams,
} from "../../src/design/themeStyle";

const THEME_DIR = path.resolve(__dirname, "../../src/templates/themes");
const THEMES = fs.readdirSync(THEME_DIR).filter((f) => f.endsWith(".html")).sort();
const themeText = (file: string) => fs.readFileSync(path.join(THEME_DIR, file), "utf8");

/** The custom properties a rule block defines. */
function definedIn(css: string, selector: string): Set<string> {
  const at = css.indexOf(`${selector} {`);
  if (at < 0) return new Set();
  const body = css.slice(at, css.indexOf("}", at));
  return new Set([...body.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]));
}
const used = (css: string) => new Set([...css.matchAll(/var\((--[a-z0-9-]+)\s*\)/g)].map((m) => m[1]));

// An independent reading of a colour's lightness and saturation, to check the shift by its outcome.
function hslOf(r: number, g: number, b: number) {
  const [x, y, z] = [r / 255, g / 255, b / 255];
  const max = Math.max(x, y, z), min = Math.min(x, y, z), l = (max + min) / 2;
  const s = max === min ? 0 : l > 0.5 ? (max - min) / (2 - max - min) : (max - min) / (max + min);
  return { s: s * 100, l: l * 100 };
}
const hexChannels = (hex: string) => {
  const full = hex.length === 4 ? [...hex.slice(1)].map((d) => d + d).join("") : hex.slice(1);
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as [number, number, number];
};

describe("the standard theme's generator", () => {
  it("defines every custom property that two or more built-in themes share, in light mode", () => {
    const counts = new Map<string, number>();
    for (const file of THEMES) for (const name of definedIn(themeText(file), ":root")) counts.set(name, (counts.get(name) ?? 0) + 1);
    const shared = [...counts].filter(([, n]) => n >= 2).map(([name]) => name);
    expect(THEMES).toHaveLength(11);
    const generated = definedIn(generateThemeHtml({ ...DEFAULT_THEME_PARAMS }), ":root");
    expect(shared.filter((name) => !generated.has(name))).toEqual([]);
  });

  it.each<[string, Partial<ThemeParams>]>([
    ["defaults", {}],
    ["no shadow, dashed, sticky header, serif", { shadow: 0, borderStyle: "dashed", headerStyle: "sticky-blur", font: "serif" }],
    ["wrapped hue, cyber stripe, rounded", { hue: 360, shadow: 20, headerStyle: "cyber-stripe", font: "rounded" }],
  ])("reads only properties it defines (%s), and its dark block overrides only defined ones", (_name, change) => {
    const html = generateThemeHtml({ ...DEFAULT_THEME_PARAMS, ...change });
    const root = definedIn(html, ":root");
    expect([...used(html)].filter((name) => !root.has(name) && name !== "--grid-columns")).toEqual([]);
    expect([...definedIn(html, "html.dark")].filter((name) => !root.has(name))).toEqual([]);
  });

  it("fills the page placeholders in order and carries the parameters into its variables", () => {
    const html = generateThemeHtml({ ...DEFAULT_THEME_PARAMS, hue: 123, saturation: 70, lightness: 91, radius: 5, padding: 30, margin: 1.5, borderStyle: "double" });
    expect(html).toMatch(/<body style="position: relative; overflow-x: hidden;">\n\{\{body\}\}\n\{\{theme_engine\}\}\n<\/body>/);
    for (const placeholder of ["{{page_title}}", "{{page_description}}", "{{og_tags}}", "{{FONT_LOAD_LINK}}", "{{SITE_BODY_FONT}}", "{{SITE_BACKGROUND_IMAGE_CSS}}", "{{site_max_width}}"]) {
      expect(html).toContain(placeholder);
    }
    expect(html).toContain("--bg: hsl(123, 70%, 91%);");
    expect(html).toContain("--accent: hsl(123, 70%, 40%);");
    expect(html).toContain("--border: hsl(123, 15%, 88%);");
    expect(html).toContain("--border-style: double;");
    expect(html).toContain("--block-margin: 1.5rem;");
    expect(html).toContain("--accent: hsl(123, 80%, 65%);");
  });

  it("gives no shadow a single invisible layer when saved and none in the live preview", () => {
    expect(savedShadow(0)).toBe("0 0 0 rgba(0, 0, 0, 0.04)");
    expect(savedShadow(6)).toBe("0 1px 1px rgba(0, 0, 0, 0.02), 0 2px 2px rgba(0, 0, 0, 0.02), 0 6px 12px rgba(0, 0, 0, 0.04)");
    expect(liveShadow(0)).toBe("none");
    expect(liveShadow(4)).toBe("0 4px 10px rgba(0, 0, 0, 0.04)");
    expect(standardLiveCss({ ...DEFAULT_THEME_PARAMS, shadow: 0 })).toContain("--block-shadow: none !important;");
  });
});

describe("turning a theme's colours on the hue circle", () => {
  it.each([
    ["#ff0000", 120, "#00ff00"],
    ["#f00", -120, "#0000ff"],
    ["#ff0000", 480, "#00ff00"],
    // Across the wrap, both ways.
    ["#ff002b", 20, "#ff2b00"],
    ["#ff2b00", -20, "#ff002b"],
    // White and black stay, whatever the angle.
    ["#ffffff", 90, "#ffffff"],
    ["#FFF", 90, "#FFF"],
    ["#000000", 90, "#000000"],
    // A very light tint turns, keeps its lightness and loses most of its saturation.
    ["#f0f8ff", 180, "#f8f7f6"],
    ["rgb(255, 0, 0)", 120, "rgb(0, 255, 0)"],
    ["rgba(255,0,0,0.5)", 120, "rgba(0, 255, 0, 0.5)"],
    ["rgba(240, 248, 255, 0.5)", 180, "rgba(249, 247, 246, 0.5)"],
    ["rgba(0, 0, 0, 0.4)", 77, "rgba(0, 0, 0, 0.4)"],
    // Other notations and lengths are not colours here.
    ["#abcdef12", 90, "#abcdef12"],
    ["#abcd", 90, "#abcd"],
    ["hsl(200, 50%, 50%)", 90, "hsl(200, 50%, 50%)"],
    ["color: red", 90, "color: red"],
    ["rgb(300, 0, 0)", 90, "rgb(300, 0, 0)"],
  ])("%s by %i° gives %s", (input, degrees, expected) => {
    expect(shiftThemeHue(input, degrees)).toBe(expected);
  });

  it.each(THEMES)("keeps %s a whole theme: same text outside its colours, light colours light", (file) => {
    const text = themeText(file);
    const shifted = shiftThemeHue(text, 137);
    const colour = /#([0-9a-fA-F]{6}|[0-9a-fA-F]{3})\b|rgba?\([^)]*\)/g;
    expect(shifted.replace(colour, "C")).toBe(text.replace(colour, "C"));
    expect(definedIn(shifted, ":root")).toEqual(definedIn(text, ":root"));
    const before = [...text.matchAll(/#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})\b/g)].map((m) => m[0]);
    const after = [...shifted.matchAll(/#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})\b/g)].map((m) => m[0]);
    expect(after).toHaveLength(before.length);
    before.forEach((hex, i) => {
      const a = hslOf(...hexChannels(hex));
      const b = hslOf(...hexChannels(after[i]));
      if (Math.round(a.l) > 98 || Math.round(a.l) < 5) return expect(after[i]).toBe(hex);
      expect(Math.abs(a.l - b.l)).toBeLessThanOrEqual(1.5);
      // Saturation 12 at lightness 90 or more spans at most 6 channel steps (plus rounding).
      const channels = hexChannels(after[i]);
      if (Math.round(a.l) >= 90) expect(Math.max(...channels) - Math.min(...channels)).toBeLessThanOrEqual(8);
    });
    // A full turn gives the colours below the light range back, up to rounding.
    const round = [...shiftThemeHue(text, 360).matchAll(/#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})\b/g)].map((m) => m[0]);
    round.forEach((hex, i) => {
      const [x, y] = [hexChannels(hex), hexChannels(before[i])];
      if (Math.round(hslOf(...y).l) >= 90) return;
      expect(Math.max(...x.map((c, j) => Math.abs(c - y[j])))).toBeLessThanOrEqual(4);
    });
  });

  it("takes a shifted base's root and dark blocks as the live style", () => {
    const css = baseLiveCss(":root {\n --bg: #111;\n}\n@media (prefers-color-scheme: dark) { :root { --bg: #222; } }\nbody { color: red; }");
    expect(css).toBe(":root { --bg: #111; }\nhtml.dark { --bg: #222; }\n");
    expect(baseLiveCss("html.dark { --ink: #eee; } :root { --ink: #333; }")).toBe(":root { --ink: #333; }\nhtml.dark { --ink: #eee; }\n");
    expect(baseLiveCss("body { color: red; }")).toBe("");
  });
});
