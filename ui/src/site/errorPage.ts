// The page of an address that names nothing, or no longer.

import { escapeHtml } from "./escape";
import { renderShellPage } from "./shellPage";
import { nonEmpty, type SiteData } from "./siteData";
import type { Settings } from "./types";

export function errorPage(siteData: SiteData): string {
  const settings: Settings = siteData.custom_site_data ?? {};
  const title = nonEmpty(settings.LABEL_404_TITLE, "Page not found");
  const description = nonEmpty(settings.LABEL_404_DESCRIPTION, "This article might be deleted or private.");
  const home = nonEmpty(settings.BTN_404_GO_HOME, "Back to Home");
  const block =
    `<article class="post-single" style="text-align:center; padding:60px 20px;">` +
    `<h1 style="font-size:4rem; margin:0 0 10px;">404</h1>` +
    `<h2 style="margin:0 0 16px;">${escapeHtml(title)}</h2>` +
    `<p style="color:var(--ink-muted); margin:0 0 24px;">${escapeHtml(description)}</p>` +
    `<a href="/" class="btn-link" style="display:inline-block; padding:10px 24px; background:var(--accent); color:var(--accent-ink, #fff); border-radius:6px; text-decoration:none;">${escapeHtml(home)}</a>` +
    `</article>`;
  return renderShellPage({
    title,
    description,
    projectId: siteData.project_id,
    rawContent: block,
    fallbackHeading: "Page not found",
    fallbackHtml: block,
    adsenseCode: siteData.adsense_code,
    errorPage: true,
  });
}
