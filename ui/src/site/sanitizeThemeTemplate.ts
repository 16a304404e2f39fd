// Themes lose their scripts, event attributes and script addresses before
// the page builder fills them.

import { rewriteTags, scanTags } from "./htmlTags";

const URL_ATTRIBUTES = new Set(["href", "src", "action", "formaction", "xlink:href"]);

function isScriptAddress(value: string): boolean {
  // Browsers ignore ASCII whitespace and control characters inside the scheme.
  return /^(javascript|vbscript):/i.test(value.replace(/[\u0000-\u0020]/g, ""));
}

function removeScriptElements(html: string): string {
  const tags = scanTags(html);
  let out = "";
  let from = 0;
  for (let i = 0; i < tags.length; i++) {
    const tag = tags[i];
    if (tag.closing || tag.name !== "script" || tag.start < from) continue;
    const close = tags.slice(i + 1).find((t) => t.closing && t.name === "script");
    out += html.slice(from, tag.start);
    from = close ? close.end : html.length;
  }
  return out + html.slice(from);
}

function cleanAttributes(html: string): string {
  return rewriteTags(html, (tag, text) => {
    if (tag.closing) return null;
    let changed = false;
    let out = "";
    let from = tag.start;
    for (const attr of tag.attrs) {
      if (/^on[a-z]+$/.test(attr.name)) {
        let start = attr.start;
        while (start > from && /\s/.test(text[start - 1])) start--;
        out += text.slice(from, start);
        from = attr.end;
        changed = true;
      } else if (URL_ATTRIBUTES.has(attr.name) && attr.value !== null && isScriptAddress(attr.value)) {
        out += text.slice(from, attr.start) + `${attr.name}="#"`;
        from = attr.end;
        changed = true;
      }
    }
    return changed ? out + text.slice(from, tag.end) : null;
  });
}

/** The theme text without script elements, `on…` attributes and script addresses. */
export function sanitizeThemeTemplate(themeText: string): string {
  if (!themeText) return themeText;
  let html = removeScriptElements(themeText);
  html = cleanAttributes(html);
  return html.replace(/url\(\s*(?:(['"])\s*(?:javascript|vbscript):[\s\S]*?\1|(?:javascript|vbscript):[^)]*)\s*\)/gi, 'url("")');
}
