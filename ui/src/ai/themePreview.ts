// A preview page of a theme text for the AI workspace: the site shown with a
// column preset, the theme text in place of the site's theme, and the chosen
// article or the error page. Pure, so it runs in Node tests.
import { defaultLayout, layoutPresets } from "../lib/defaults";
import type { BlogData, LayoutConfig } from "../lib/types";
import { renderPreviewPage } from "../site/previewPage";
import { deepCopy } from "../layout/layoutOps";
import type { SiteEnv } from "../site/env";

export interface ThemePreviewInput {
  siteData: BlogData;
  templates: Record<string, string>;
  themeId: string;
  themeText: string;
  columnCount: number;
  articleId: number;
  env: SiteEnv;
}

function presetFor(lang: string, columns: number) {
  return layoutPresets[`${lang}_${columns}`] ?? layoutPresets[`en_${columns}`] ?? null;
}

export async function themePreviewDocument(input: ThemePreviewInput): Promise<string> {
  const preset = presetFor(input.env.lang, input.columnCount);
  const base = deepCopy((input.siteData.layout ?? defaultLayout) as LayoutConfig);
  const themeText = input.themeText || input.templates[`${input.themeId}.html`] || input.templates["wp-like.html"] || "";
  const layout: LayoutConfig = {
    ...base,
    id: "simulated_layout",
    site_max_width: preset?.site_max_width ?? 1200,
    columns: preset ? deepCopy(preset.columns) : [],
    custom_theme: input.themeId,
    custom_template_html: themeText,
  };
  const articles = (input.siteData.articles ?? []).map((article) => ({ ...article, use_custom_layout: 0, layout: null }));
  const siteData: BlogData = { ...input.siteData, layout, articles };
  const articleType = articles.find((article) => article.id === input.articleId)?.article_type ?? 1;
  const page = await renderPreviewPage(siteData, input.articleId, input.templates, "preview", layout, articleType, [], input.env);
  return page.split("{{theme_engine}}").join("");
}

/** The page with the class "dark" on its root element, or without it. */
export function withDarkClass(page: string, dark: boolean): string {
  const root = /<html\b([^>]*)>/i;
  const match = root.exec(page);
  if (!match) return dark ? `<html class="dark">${page}</html>` : page;
  let attributes = match[1].replace(/\sclass\s*=\s*("([^"]*)"|'([^']*)')/i, (_whole, _quoted, dq?: string, sq?: string) => {
    const names = (dq ?? sq ?? "").split(/\s+/).filter((name) => name !== "" && name !== "dark");
    return names.length ? ` class="${names.join(" ")}"` : "";
  });
  if (dark) {
    attributes = /\sclass="/.test(attributes) ? attributes.replace(/\sclass="/, ' class="dark ') : `${attributes} class="dark"`;
  }
  return page.replace(root, `<html${attributes}>`);
}
