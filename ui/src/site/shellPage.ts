// The light page of the published site: its own content, hidden, plus a
// loader that merges it into the cached application shell. The merge keeps
// the page's own title, character set and named meta lines and adds the
// shell's others.

import { escapeAttr, escapeHtml, jsonForScript } from "./escape";

export interface ShellPageParts {
  title: string;
  description: string;
  projectId: number | string;
  /** The body HTML the loader puts into the shell's content slot. */
  rawContent: string;
  /** Shown when the shell cannot be merged: the heading text and HTML below it. */
  fallbackHeading: string;
  fallbackHtml: string;
  adsenseCode?: string | null;
  ogBlock?: string;
  /** The error page: kept out of search results, and the Worker answers it 404. */
  errorPage?: boolean;
  /** Article pages carry their identity; error and taxonomy pages do not. */
  article?: { id: number; articleType: number } | null;
}

// Every page of a site carries the same loader: it is made once per site and kind of page.
const loaders = new Map<string, string>();

function loaderScript(projectId: number | string, isArticle: boolean): string {
  const key = `${isArticle}:${typeof projectId}:${projectId}`;
  let text = loaders.get(key);
  if (text === undefined) {
    // Kept small: a session builds a few sites at most.
    if (loaders.size >= 8) loaders.clear();
    text = loaderText(projectId, isArticle);
    loaders.set(key, text);
  }
  return text;
}

function loaderText(projectId: number | string, isArticle: boolean): string {
  return `(function(){
var PROJECT_ID=${jsonForScript(projectId)};var IS_ARTICLE=${isArticle ? "true" : "false"};
function showFallback(){var f=document.getElementById("fallback-noscript");if(f)f.style.display="block";}
function rerun(old){var s=document.createElement("script");for(var i=0;i<old.attributes.length;i++){s.setAttribute(old.attributes[i].name,old.attributes[i].value);}if(!old.src)s.text=old.text;return s;}
function present(n){if(n.tagName==="TITLE")return !!document.head.querySelector("title");if(n.tagName!=="META")return false;
if(n.hasAttribute("charset"))return !!document.head.querySelector("meta[charset]");
var key=["name","property","http-equiv"].filter(function(k){return n.hasAttribute(k);})[0];if(!key)return false;var value=n.getAttribute(key).toLowerCase();
return Array.prototype.some.call(document.head.querySelectorAll("meta["+key+"]"),function(m){return m.getAttribute(key).toLowerCase()===value;});}
function merge(shell,raw){
var doc=new DOMParser().parseFromString(shell.split("{{ARTICLE_CONTENT_SLOT}}").join(raw),"text/html");
var kids=doc.head?Array.prototype.slice.call(doc.head.children):[];
kids.forEach(function(n){if(present(n))return;document.head.appendChild(n.tagName==="SCRIPT"?rerun(n):n.cloneNode(true));});
document.body.innerHTML=doc.body.innerHTML;document.body.className=doc.body.className;document.body.classList.add("loaded");
Array.prototype.slice.call(document.body.querySelectorAll("script")).forEach(function(o){o.parentNode.replaceChild(rerun(o),o);});
if(IS_ARTICLE&&typeof window.initSpaRouting==="function")window.initSpaRouting();}
function fetchShell(){return fetch("/app-shell").then(function(r){if(!r.ok)throw new Error("HTTP "+r.status);return r.text();});}
function start(){
var el=document.getElementById("raw-content");if(!el)return;var raw=el.innerHTML;
if(IS_ARTICLE){window.SiteData=window.SiteData||{};window.SiteData.project_id=PROJECT_ID;var id=parseInt(el.getAttribute("data-comments-id"),10);var type=parseInt(el.getAttribute("data-article-type"),10);window.SiteData.article={id:isNaN(id)?0:id,article_type:isNaN(type)?1:type};}
var job;
if(window.caches){job=caches.open("app-shell-cache").then(function(cache){
function keep(text){return cache.put("/app-shell.html",new Response(text,{headers:{"Content-Type":"text/html"}})).catch(function(){});}return cache.match("/app-shell.html").then(function(hit){
if(hit){fetchShell().then(keep,function(){});return hit.text();}
return fetchShell().then(function(text){keep(text);return text;});});});}
else{job=fetchShell();}
job.then(function(shell){merge(shell,raw);}).catch(function(e){console.error(e);showFallback();});}
if(document.readyState==="loading")document.addEventListener("DOMContentLoaded",start);else start();
})();`;
}

/** The complete page text. Title, description and fallback heading are text. */
export function renderShellPage(parts: ShellPageParts): string {
  const identity = parts.article
    ? ` data-comments-id="${escapeAttr(String(parts.article.id))}" data-project-id="${escapeAttr(String(parts.projectId))}" data-article-type="${escapeAttr(String(parts.article.articleType))}"`
    : "";
  return [
    "<!DOCTYPE html>",
    "<html>",
    "<head>",
    `<meta charset="utf-8">`,
    parts.adsenseCode ?? "",
    `<title>${escapeHtml(parts.title)}</title>`,
    `<meta name="viewport" content="width=device-width,initial-scale=1.0">`,
    `<meta name="description" content="${escapeAttr(parts.description)}">`,
    parts.errorPage ? `<meta name="robots" content="noindex">` : "",
    parts.ogBlock ?? "",
    // Readers without script see the page's own content at once.
    `<noscript><style>#fallback-noscript{display:block !important;}</style></noscript>`,
    `<script>${loaderScript(parts.projectId, !!parts.article)}</script>`,
    "</head>",
    "<body>",
    `<div id="fallback-noscript" style="display:none; padding:20px; font-family:sans-serif;"><h1>${escapeHtml(parts.fallbackHeading)}</h1>` +
      `<p><em>${escapeHtml(parts.description)}</em></p><hr>${parts.fallbackHtml}</div>`,
    `<div style="display:none;"><div id="raw-content"${identity}>${parts.rawContent}</div></div>`,
    "</body>",
    "</html>",
  ].join("\n");
}
