// The Worker's entry point: five API routes by exact path, static files otherwise
// (the error page among them with its 404 status).
import { isAuthorized } from "./auth.js";
import { DEFAULT_AI_MODEL, handleAiRequest } from "./ai.js";
import { handleBackupRequest } from "./backup.js";
import { handleCommentsRequest } from "./comments.js";
import { handleCustomCommentsRequest } from "./custom-comments.js";
import { handleAssetsRequest } from "./assets.js";

const AI_MODEL = DEFAULT_AI_MODEL;

// The head line that marks the site's error page (written where a removed
// article was): the page is served as a file, but it answers 404.
const ERROR_PAGE_MARK = '<meta name="robots" content="noindex">';

// Where the site's error page for unknown addresses is served from (the file
// "404.html", served without its extension).
const NOT_FOUND_PAGE = "/404";

// An address that names no page answers with the site's error page, so that a
// visitor sees where they are and a way home instead of a blank page. Missing
// images, scripts and other files keep the plain answer.
function wantsPage(request, url) {
  if (request.method !== "GET" && request.method !== "HEAD") return false;
  const last = url.pathname.slice(url.pathname.lastIndexOf("/") + 1);
  return !last.includes(".") || last.endsWith(".html");
}

async function notFoundPage(request, env, url, missing) {
  if (!wantsPage(request, url)) return missing;
  const page = await env.ASSETS.fetch(new Request(new URL(NOT_FOUND_PAGE, url), { method: request.method }));
  if (page.status !== 200) return missing;
  return new Response(page.body, { status: 404, headers: page.headers });
}

async function servedAsset(request, env) {
  const response = await env.ASSETS.fetch(request);
  if (response.status === 404) return notFoundPage(request, env, new URL(request.url), response);
  const type = response.headers.get("Content-Type") || "";
  if (request.method !== "GET" || response.status !== 200 || !type.startsWith("text/html")) return response;
  const text = await response.text();
  const headEnd = text.indexOf("</head>");
  const isErrorPage = headEnd > 0 && text.slice(0, headEnd).includes(ERROR_PAGE_MARK);
  return new Response(text, { status: isErrorPage ? 404 : 200, headers: response.headers });
}

export default {
  async fetch(request, env, ctx) {
    const url = new URL(request.url);
    switch (url.pathname) {
      case "/api/ai":
        return handleAiRequest(request, env, AI_MODEL, await isAuthorized(request, env));
      case "/api/backup":
        return handleBackupRequest(request, env, url, await isAuthorized(request, env));
      case "/api/comments":
        return handleCommentsRequest(request, env, url);
      case "/api/custom-comments":
        return handleCustomCommentsRequest(request, env, url, await isAuthorized(request, env));
      case "/api/assets":
        return handleAssetsRequest(request, env, url, await isAuthorized(request, env));
      default:
        return servedAsset(request, env);
    }
  },
};
