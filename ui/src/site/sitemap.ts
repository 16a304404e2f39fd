// The sitemap and the robots rules of the site.

import { encodeSlugPath } from "./escape";
import type { Article } from "./types";

function xmlText(value: string): string {
  return value.replace(/[&<>]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : "&gt;"));
}

export function renderSitemap(host: string, articles: Article[]): string {
  const line = (address: string, priority: string) => `<url><loc>${xmlText(address)}</loc><priority>${priority}</priority></url>`;
  const lines = [`<?xml version="1.0" encoding="UTF-8"?>`, `<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">`, line(`https://${host}/`, "1.0")];
  for (const article of articles) {
    const slug = article.slug ?? "";
    if (article.status !== 1 || slug === "" || article.noindex) continue;
    lines.push(line(`https://${host}/${encodeSlugPath(slug)}/`, "0.8"));
  }
  lines.push("</urlset>");
  return lines.join("\n");
}

export function renderRobots(host: string): string {
  return ["User-agent: *", "Allow: /", "Disallow: /api/", "", `Sitemap: https://${host}/sitemap.xml`].join("\n");
}
