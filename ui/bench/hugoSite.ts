// The peer of the site-build bench: the same articles as a Hugo site with a
// small theme of the usual kind (header, navigation, a sidebar of recent posts
// and terms, footer; post pages with their terms, list pages for the home, the
// sections and every term), built minified with Debian's `hugo`, which writes
// the sitemap and robots rules too. Every page is a complete document, so a
// Hugo page carries the layout ours leaves to the shared shell.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { hashOf, PARAGRAPH_TEXT, PARAGRAPHS } from "./benchSite";
import { childrenSeconds } from "./minifierProcess";
import type { Article } from "../src/site/types";

const CONFIG = `baseURL = "https://bench.example.workers.dev/"
title = "Bench"
languageCode = "en"
enableRobotsTXT = true
disableKinds = ["RSS"]
paginate = 1000
[taxonomies]
  tag = "tags"
  category = "categories"
[params]
  description = "A site for measuring"
`;

const LAYOUTS: Record<string, string> = {
  "_default/baseof.html": `<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <title>{{ if .IsHome }}{{ .Site.Title }}{{ else }}{{ .Title }} | {{ .Site.Title }}{{ end }}</title>
    <meta name="description" content="{{ with .Description }}{{ . }}{{ else }}{{ .Site.Params.description }}{{ end }}">
    <meta property="og:title" content="{{ .Title }}">
    <meta property="og:url" content="{{ .Permalink }}">
    <meta property="og:type" content="article">
    <style>
      body { margin: 0; font-family: sans-serif; color: #222; }
      header, footer { padding: 16px 24px; background: #f4f4f4; }
      .wrap { display: grid; grid-template-columns: 1fr 280px; gap: 24px; max-width: 1200px; margin: 0 auto; }
      .post-list li { margin: 8px 0; }
      @media (max-width: 768px) { .wrap { grid-template-columns: 1fr; } }
    </style>
  </head>
  <body>
    <header>
      <a class="site-title" href="{{ "/" | relURL }}">{{ .Site.Title }}</a>
      <nav><ul>{{ range .Site.Taxonomies.categories }}<li><a href="{{ .Page.RelPermalink }}">{{ .Page.Title }}</a></li>{{ end }}</ul></nav>
    </header>
    <div class="wrap">
      <main>{{ block "main" . }}{{ end }}</main>
      {{ partialCached "sidebar.html" . }}
    </div>
    <footer><p>&copy; {{ .Site.Title }}</p></footer>
  </body>
</html>
`,
  "partials/sidebar.html": `<aside>
  <section><h2>Recent posts</h2>
    <ul>{{ range first 10 .Site.RegularPages.ByDate.Reverse }}<li><a href="{{ .RelPermalink }}">{{ .Title }}</a></li>{{ end }}</ul>
  </section>
  <section><h2>Tags</h2>
    <ul>{{ range .Site.Taxonomies.tags.ByCount }}<li><a href="{{ .Page.RelPermalink }}">{{ .Page.Title }}</a> ({{ .Count }})</li>{{ end }}</ul>
  </section>
</aside>
`,
  "_default/single.html": `{{ define "main" }}
<article class="post-single">
  <h1>{{ .Title }}</h1>
  <time datetime="{{ .Date.Format "2006-01-02" }}">{{ .Date.Format "2006-01-02" }}</time>
  <div class="post-content">{{ .Content }}</div>
  <ul class="post-tags">{{ range .Params.tags }}<li><a href="{{ "/tags/" | relURL }}{{ . | urlize }}/">{{ . }}</a></li>{{ end }}</ul>
  <p class="share"><a href="https://twitter.com/intent/tweet?url={{ .Permalink }}">Share</a></p>
  <section class="comments"><h2>Comments</h2><p>No comments yet.</p></section>
</article>
{{ end }}
`,
  "_default/list.html": `{{ define "main" }}
<h1>{{ .Title }}</h1>
<ul class="post-list">
  {{ range .Paginator.Pages }}<li><article><h2><a href="{{ .RelPermalink }}">{{ .Title }}</a></h2><time>{{ .Date.Format "2006-01-02" }}</time><p>{{ .Summary }}</p></article></li>{{ end }}
</ul>
{{ end }}
`,
  "_default/terms.html": `{{ define "main" }}
<h1>{{ .Title }}</h1>
<ul>{{ range .Data.Terms.Alphabetical }}<li><a href="{{ .Page.RelPermalink }}">{{ .Page.Title }}</a> ({{ .Count }})</li>{{ end }}</ul>
{{ end }}
`,
  "404.html": `{{ define "main" }}<article class="post-single"><h1>404</h1><h2>Page not found</h2><p><a href="/">Back to Home</a></p></article>{{ end }}
`,
};

function frontMatter(article: Article): string {
  const taxonomies = (article.taxonomies ?? {}) as Record<string, string[]>;
  const lines = [
    "---",
    `title: ${JSON.stringify(article.title ?? "")}`,
    `date: ${article.date}`,
    `url: ${JSON.stringify(`/${article.slug ?? ""}/`)}`,
    `description: ${JSON.stringify(article.excerpt ?? "")}`,
    `tags: ${JSON.stringify(taxonomies.tag ?? [])}`,
    `categories: ${JSON.stringify(taxonomies.category ?? [])}`,
  ];
  if (article.status === 0) lines.push("draft: true");
  lines.push("---", "");
  return lines.join("\n");
}

function body(article: Article): string {
  const paragraphs = Array.from({ length: PARAGRAPHS }, () => PARAGRAPH_TEXT).join("\n\n");
  return `${paragraphs}\n\n![](/assets/media/${hashOf(article.id)}_large.webp)\n`;
}

/** Writes the Hugo sources of ARTICLES into FOLDER (the home article becomes the home page's text). */
export function writeHugoSite(folder: string, articles: Article[]): void {
  const put = (path: string, text: string) => {
    const full = join(folder, path);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, text);
  };
  put("config.toml", CONFIG);
  for (const [path, text] of Object.entries(LAYOUTS)) put(join("layouts", path), text);
  for (const article of articles) {
    if (article.slug === "") put("content/_index.md", `---\ntitle: ${JSON.stringify(article.title)}\n---\n${body(article)}`);
    else put(`content/${article.article_type === 2 ? "docs" : "posts"}/${article.id}.md`, frontMatter(article) + body(article));
  }
}

export function hugoVersion(): string | null {
  try {
    return execFileSync("hugo", ["version"], { encoding: "utf8" }).trim();
  } catch {
    return null;
  }
}

/** Builds the Hugo site of SOURCE into OUT, minified; its wall and processor time in seconds and its page count. */
export function buildHugoSite(source: string, out: string): { seconds: number; processor: number; pages: number } {
  const started = performance.now();
  const processorBefore = childrenSeconds();
  const run = spawnSync("hugo", ["--minify", "--quiet", "--source", source, "--destination", out, "--cleanDestinationDir"], { encoding: "utf8" });
  const seconds = (performance.now() - started) / 1000;
  const processor = childrenSeconds() - processorBefore;
  if (run.status !== 0) throw new Error(`hugo failed: ${run.stderr || run.stdout}`);
  const listed = execFileSync("find", [out, "-name", "*.html"], { encoding: "utf8" });
  return { seconds, processor, pages: listed.split("\n").filter((line) => line !== "").length };
}
