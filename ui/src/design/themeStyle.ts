// The standard theme's generator and the hue shift used on every other base
// theme. Pure text work: the theme generator, its Node tests and the theme
// page share it.

export type ThemeFont = "default" | "serif" | "rounded" | "en_serif";
export type BorderStyle = "solid" | "dashed" | "double" | "none";
export type HeaderStyle = "classic" | "sticky-blur" | "cyber-stripe";

export interface ThemeParams {
  hue: number;
  saturation: number;
  lightness: number;
  radius: number;
  padding: number;
  margin: number;
  shadow: number;
  font: ThemeFont;
  borderStyle: BorderStyle;
  headerStyle: HeaderStyle;
}

export const DEFAULT_THEME_PARAMS: Readonly<ThemeParams> = {
  hue: 200, saturation: 80, lightness: 96, radius: 8, padding: 24, margin: 2, shadow: 6,
  font: "default", borderStyle: "solid", headerStyle: "classic",
};

export interface FontEntry { id: ThemeFont; label: string; stack: string }

/** The generator's fonts; labels are text keys. */
export const THEME_FONTS: readonly FontEntry[] = [
  { id: "default", label: "OPTION_FONT_DEFAULT_SYSTEM", stack: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto" },
  { id: "serif", label: "OPTION_FONT_SERIF_YU", stack: "'Noto Serif JP', serif" },
  { id: "rounded", label: "OPTION_FONT_ROUNDED_MPLUS", stack: "'M PLUS Rounded 1c', sans-serif" },
  { id: "en_serif", label: "OPTION_FONT_EN_GEORGIA", stack: "'Georgia', serif" },
];

export const BORDER_STYLES: readonly { id: BorderStyle; label: string }[] = [
  { id: "solid", label: "OPTION_BORDER_SOLID" },
  { id: "dashed", label: "OPTION_BORDER_DASHED" },
  { id: "double", label: "OPTION_BORDER_DOUBLE" },
  { id: "none", label: "OPTION_BORDER_NONE" },
];

export const HEADER_STYLES: readonly { id: HeaderStyle; label: string }[] = [
  { id: "classic", label: "OPTION_HEADER_CLASSIC" },
  { id: "sticky-blur", label: "OPTION_HEADER_STICKY_BLUR" },
  { id: "cyber-stripe", label: "OPTION_HEADER_CYBER_STRIPE" },
];

export function fontStack(font: string): string {
  return (THEME_FONTS.find((f) => f.id === font) ?? THEME_FONTS[0]).stack;
}

const hsl = (h: number, s: number, l: number) => `hsl(${h}, ${s}%, ${l}%)`;

/** The saved theme's shadow: three soft layers, or one invisible layer for no shadow. */
export function savedShadow(depth: number): string {
  if (depth <= 0) return "0 0 0 rgba(0, 0, 0, 0.04)";
  return `0 1px 1px rgba(0, 0, 0, 0.02), 0 2px 2px rgba(0, 0, 0, 0.02), 0 ${depth}px ${depth * 2}px rgba(0, 0, 0, 0.04)`;
}

/** The live preview's shadow: one layer, or none. */
export function liveShadow(depth: number): string {
  return depth > 0 ? `0 ${depth}px ${depth * 2.5}px rgba(0, 0, 0, 0.04)` : "none";
}

function headerRules(style: HeaderStyle, important: boolean): string {
  const i = important ? " !important" : "";
  if (style === "sticky-blur") {
    return `.site-header { position: sticky${i}; top: 0${i}; z-index: 100${i}; backdrop-filter: blur(12px)${i}; -webkit-backdrop-filter: blur(12px)${i}; background: rgba(255, 255, 255, 0.85)${i}; }`;
  }
  if (style === "cyber-stripe") {
    return (
      `.site-header { border-bottom: 4px solid var(--accent)${i}; position: relative${i}; overflow: hidden${i}; }\n` +
      `.site-header::before { content: ""; position: absolute; top: -40%; left: -10%; width: 140%; height: 30px; background: var(--accent); opacity: 0.12; transform: rotate(-3deg); pointer-events: none; }\n` +
      `.site-header::after { content: ""; position: absolute; bottom: 0; left: -10%; width: 140%; height: 14px; background: var(--accent); opacity: 0.08; transform: rotate(-3deg); pointer-events: none; }`
    );
  }
  return "";
}

const CARD_TRANSITIONS =
  ".layout-column .tl-block-wrapper, .post-card { transition: all 0.25s ease; filter: none; }\n" +
  ".layout-column .tl-block-wrapper:hover, .post-card:hover { filter: none; }";

function rootVariables(p: ThemeParams): string {
  const { hue: H, saturation: S, lightness: L } = p;
  return [
    `--bg: ${hsl(H, S, L)};`,
    "--bg-card: #ffffff;",
    "--ink: #0f172a;",
    "--ink-muted: #475569;",
    `--accent: ${hsl(H, S, 40)};`,
    `--accent-soft: ${hsl(H, S, 94)};`,
    `--border: ${hsl(H, 15, 88)};`,
    `--border-style: ${p.borderStyle};`,
    `--block-radius: ${p.radius}px;`,
    `--block-padding: ${p.padding}px;`,
    `--block-margin: ${p.margin}rem;`,
    `--block-shadow: ${savedShadow(p.shadow)};`,
    "--avatar-radius: 50%;",
    "--badge-radius: 9999px;",
    "--element-gap: 1.25rem;",
    "--grid-gap: 2rem;",
    "--accent-ink: #ffffff;",
    `--accent-gradient: linear-gradient(135deg, ${hsl(H, S, 40)}, ${hsl(H, S, 55)});`,
  ].map((line) => `  ${line}`).join("\n");
}

function darkVariables(H: number): string {
  return [
    `--bg: ${hsl(H, 20, 8)};`,
    `--bg-card: ${hsl(H, 25, 12)};`,
    `--ink: ${hsl(H, 10, 95)};`,
    `--ink-muted: ${hsl(H, 15, 65)};`,
    `--accent: ${hsl(H, 80, 65)};`,
    `--accent-soft: hsla(${H}, 80%, 65%, 0.1);`,
    `--border: ${hsl(H, 20, 18)};`,
    "--block-shadow: 0 4px 16px rgba(0, 0, 0, 0.4);",
  ].map((line) => `  ${line}`).join("\n");
}

function pageRules(p: ThemeParams): string {
  return `*, *::before, *::after { box-sizing: border-box; margin: 0; padding: 0; }
html { scroll-behavior: smooth; scrollbar-gutter: stable; }
body { font-family: {{SITE_BODY_FONT}}, ${fontStack(p.font)}, sans-serif; background: var(--bg); color: var(--ink); line-height: 1.6; opacity: 0; transition: opacity 0.15s ease; }
body.loaded { opacity: 1; background-image: none; {{SITE_BACKGROUND_IMAGE_CSS}} }
a { color: var(--accent); }
img { max-width: 100%; height: auto; }
.site-wrap { width: 100%; max-width: {{site_max_width}}px; margin: 0 auto; padding: 0 1.5rem; }
.site-header { background: var(--bg-card); border-bottom: 1px solid var(--border); padding-top: 2rem; margin-bottom: 2rem; }
${headerRules(p.headerStyle, false)}
.site-nav { background: var(--bg-card); border-top: 1px solid var(--border); }
.site-nav ul { display: flex; flex-wrap: wrap; gap: 1.5rem; list-style: none; }
.site-nav a { color: var(--ink); font-weight: 600; font-size: 0.9rem; text-decoration: none; }
.site-nav a:hover { color: var(--accent); }
.site-title { font-size: 2rem; font-weight: 800; }
.site-title span { color: var(--accent); }
.site-tagline { font-size: 0.9rem; color: var(--ink-muted); }
.content-grid { display: grid; grid-template-columns: var(--grid-columns, 1fr); gap: 2rem; align-items: start; }
.layout-column { min-width: 0; }
@media (max-width: 768px) {
  .content-grid { grid-template-columns: 1fr; }
  .content-grid .col-1 { order: 1; }
  .content-grid .col-0 { order: 2; }
  .content-grid .col-2 { order: 3; }
}
.layout-column .tl-block-wrapper, .post-card { background: var(--bg-card); border: 1px var(--border-style) var(--border); border-radius: var(--block-radius); padding: var(--block-padding); box-shadow: var(--block-shadow); margin-bottom: var(--block-margin); }
.site-header .tl-block-wrapper, .site-footer .tl-block-wrapper { background: transparent; border: none; box-shadow: none; padding: 0; margin: 0; }
.post-card { border-radius: 8px; padding: 1.75rem; }
${CARD_TRANSITIONS}
.widget__title { padding-bottom: 0.5rem; margin-bottom: 1rem; border-bottom: 2px solid var(--accent); font-size: 1rem; }
.profile-avatar { width: 64px; height: 64px; border-radius: var(--avatar-radius); background: var(--accent-soft); object-fit: cover; }
.widget__tags { display: flex; flex-wrap: wrap; gap: 0.5rem; }
.widget__list { list-style: none; }
.widget__list li { padding: 0.5rem 0; border-bottom: 1px solid var(--border); }
.widget__list li:last-child { border-bottom: none; }
.site-footer { text-align: center; background: var(--bg-card); border-top: 1px solid var(--border); margin-top: 4rem; padding: 2rem 0; color: var(--ink-muted); }
.post-list { display: flex; flex-direction: column; gap: 1.75rem; }
.post-title { font-size: 1.45rem; line-height: 1.4; }
.read-more { display: inline-flex; gap: 4px; color: var(--accent); font-weight: 600; text-decoration: none; transition: gap 0.2s ease; }
.read-more:hover { gap: 6px; }
.post-tag { display: inline-block; padding: 2px 10px; border: 1px solid var(--accent); border-radius: var(--badge-radius); color: var(--accent); font-size: 0.75rem; text-decoration: none; transition: opacity 0.2s ease; }
.post-tag:hover { opacity: 0.75; }
.post-body h2 { font-size: 1.5rem; margin: 2rem 0 1rem; padding-bottom: 0.4rem; border-bottom: 2px solid var(--accent); }
.post-body h3 { font-size: 1.25rem; margin: 1.5rem 0 0.75rem; }
.post-body p { margin: 0 0 1.25rem; }
.post-body ul, .post-body ol { margin: 0 0 1.25rem 1.5rem; }
.post-body li { margin-bottom: 0.4rem; }`;
}

/** A complete page template of the standard theme made from the parameters. */
export function generateThemeHtml(p: ThemeParams): string {
  return `<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width,initial-scale=1.0">
<title>{{page_title}}</title>
<meta name="description" content="{{page_description}}">
{{og_tags}}
{{FONT_LOAD_LINK}}
<style>
:root {
${rootVariables(p)}
}
html.dark {
${darkVariables(p.hue)}
}
${pageRules(p)}
</style>
</head>
<body style="position: relative; overflow-x: hidden;">
{{body}}
{{theme_engine}}
</body>
</html>
`;
}

/**
 * The generator's live overrides for the standard base. The card, ink and
 * muted colours follow the interface's own colour variables so the preview
 * matches the window it sits in.
 */
export function standardLiveCss(p: ThemeParams): string {
  const { hue: H, saturation: S, lightness: L } = p;
  const vars = [
    `--bg: ${hsl(H, S, L)}`,
    "--bg-card: var(--pico-card-background-color, #ffffff)",
    "--ink: var(--pico-color, #0f172a)",
    "--ink-muted: var(--pico-muted-color, #475569)",
    `--accent: ${hsl(H, S, 40)}`,
    `--accent-soft: ${hsl(H, S, 94)}`,
    `--border: ${hsl(H, 15, 88)}`,
    `--border-style: ${p.borderStyle}`,
    `--block-radius: ${p.radius}px`,
    `--block-padding: ${p.padding}px`,
    `--block-margin: ${p.margin}rem`,
    `--block-shadow: ${liveShadow(p.shadow)}`,
  ];
  return (
    `:root { ${vars.map((v) => `${v} !important;`).join(" ")} }\n` +
    `body { font-family: ${fontStack(p.font)}, sans-serif !important; background-image: none !important; }\n` +
    `${headerRules(p.headerStyle, true)}\n${CARD_TRANSITIONS}`
  );
}

/** The body of the first rule block whose selector matches, or null. */
function ruleBody(text: string, selector: RegExp): string | null {
  const match = selector.exec(text);
  if (!match) return null;
  const open = text.indexOf("{", match.index + match[0].length - 1);
  if (open < 0) return null;
  let depth = 0;
  for (let i = open; i < text.length; ++i) {
    if (text[i] === "{") depth++;
    else if (text[i] === "}" && --depth === 0) return text.slice(open + 1, i).trim();
  }
  return null;
}

/** The live overrides for any other base: its root and dark blocks, hue-shifted already. */
export function baseLiveCss(shiftedTheme: string): string {
  const root = ruleBody(shiftedTheme, /(^|[\s}]):root\s*\{/m);
  const darkMedia = ruleBody(shiftedTheme, /@media\s*\(\s*prefers-color-scheme\s*:\s*dark\s*\)\s*\{/);
  const dark = (darkMedia ? ruleBody(darkMedia, /(^|[\s}]):root\s*\{/m) : null) ?? ruleBody(shiftedTheme, /html\.dark\s*\{/);
  let css = "";
  if (root) css += `:root { ${root} }\n`;
  if (dark) css += `html.dark { ${dark} }\n`;
  return css;
}

// ---- colour shifting --------------------------------------------------------

interface Hsl { h: number; s: number; l: number }

function rgbToHsl(r: number, g: number, b: number): Hsl {
  const rn = r / 255, gn = g / 255, bn = b / 255;
  const max = Math.max(rn, gn, bn), min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  let h = 0, s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === rn) h = (gn - bn) / d + (gn < bn ? 6 : 0);
    else if (max === gn) h = (bn - rn) / d + 2;
    else h = (rn - gn) / d + 4;
    h *= 60;
  }
  return { h: Math.round(h), s: Math.round(s * 100), l: Math.round(l * 100) };
}

function hslToRgb({ h, s, l }: Hsl): [number, number, number] {
  const sn = s / 100, ln = l / 100;
  const k = (n: number) => (n + h / 30) % 12;
  const a = sn * Math.min(ln, 1 - ln);
  const f = (n: number) => ln - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return [Math.round(f(0) * 255), Math.round(f(8) * 255), Math.round(f(4) * 255)];
}

/** (hue + degrees) on the circle, for any sign and size of `degrees`. */
export function wrapHue(hue: number, degrees: number): number {
  return (((hue + degrees) % 360) + 360) % 360;
}

/** The turned colour, or null when it is near white or near black and stays. */
function turn(r: number, g: number, b: number, degrees: number, lightCap: number): [number, number, number] | null {
  const c = rgbToHsl(r, g, b);
  if (c.l > 98 || c.l < 5) return null;
  const s = c.l >= 90 ? Math.min(c.s, lightCap) : c.s;
  return hslToRgb({ h: wrapHue(c.h, degrees), s, l: c.l });
}

const hex2 = (n: number) => n.toString(16).padStart(2, "0");
const HEX_COLOUR = /#([0-9a-fA-F]{6}|[0-9a-fA-F]{3})\b/g;
const RGB_COLOUR = /rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*([0-9]*\.?[0-9]+)\s*)?\)/g;

/** The text with every hexadecimal and rgb(a) colour turned by `degrees` on the hue circle. */
export function shiftThemeHue(text: string, degrees: number): string {
  const shiftedHex = text.replace(HEX_COLOUR, (whole, digits: string) => {
    const full = digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits;
    const n = parseInt(full, 16);
    const turned = turn((n >> 16) & 255, (n >> 8) & 255, n & 255, degrees, 12);
    return turned ? `#${turned.map(hex2).join("")}` : whole;
  });
  return shiftedHex.replace(RGB_COLOUR, (whole, r: string, g: string, b: string, alpha?: string) => {
    if ([r, g, b].some((c) => Number(c) > 255)) return whole;
    const faint = alpha !== undefined && Number(alpha) < 1;
    const turned = turn(Number(r), Number(g), Number(b), degrees, faint ? 22 : 12);
    if (!turned) return whole;
    return alpha !== undefined ? `rgba(${turned.join(", ")}, ${alpha})` : `rgb(${turned.join(", ")})`;
  });
}
