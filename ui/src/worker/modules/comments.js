// /api/comments: the public comments of the site's articles.
import { badRequest, bodyTooLarge, decimalInteger, failureResponse, integerOr, jsonResponse, methodNotAllowed, pageLimit, preflightResponse, readPostedJson, successResponse, textField } from "./http.js";
import { POSTS_PER_MINUTE, recentPostCount, requestAddressBytes, unixSeconds } from "./rate-limit.js";

const NO_COMMENT_BOUND = 9999999999;

// One page: the newest top-level comments below the bound, with every answer
// to them; e-mail and client addresses are never selected.
const COMMENT_PAGE_SQL =
  "WITH page AS (SELECT id FROM comments WHERE project_id = ? AND article_id = ? AND article_type = ? " +
  "AND parent_id IS NULL AND id < ? ORDER BY id DESC LIMIT ?) " +
  "SELECT id, author_name, content, created_at, parent_id FROM comments " +
  "WHERE id IN (SELECT id FROM page) OR parent_id IN (SELECT id FROM page) ORDER BY id DESC";

async function listComments(env, url) {
  const query = url.searchParams;
  const required = ["project_id", "article_id", "article_type"].map((name) => query.get(name));
  if (required.some((value) => value === null)) return badRequest("Missing required search parameters");
  const [projectId, articleId, articleType] = required.map(decimalInteger);
  if ([projectId, articleId, articleType].some(Number.isNaN)) return badRequest("Invalid parameters");

  const limit = pageLimit(query.get("limit"));
  const lastId = integerOr(query.get("last_id") ?? "0", 0);
  const bound = lastId > 0 ? lastId : NO_COMMENT_BOUND;

  const { results } = await env.DB.prepare(COMMENT_PAGE_SQL)
    .bind(projectId, articleId, articleType, bound, limit)
    .all();
  return jsonResponse(results, 200, { "Cache-Control": "public, max-age=1" });
}

async function addComment(request, env) {
  const posted = await readPostedJson(request);
  if (posted.tooLarge) return bodyTooLarge();
  const body = posted.value;

  // Databases made before answers existed lack the column; everywhere else
  // this fails and the failure means nothing.
  try {
    await env.DB.prepare("ALTER TABLE comments ADD COLUMN parent_id INTEGER").run();
  } catch {}

  const { project_id, article_id, article_type } = body;
  if ([project_id, article_id, article_type].some((value) => value === undefined || value === null))
    return badRequest("Missing required fields");
  const [projectId, articleId, articleType] = [project_id, article_id, article_type].map(decimalInteger);
  if ([projectId, articleId, articleType].some(Number.isNaN)) return badRequest("Invalid numeric fields");

  const author = textField(body.author_name, "Anonymous");
  const email = textField(body.email, "");
  const content = textField(body.content, "");
  const parentId = integerOr(body.parent_id, null);
  if (content.trim() === "") return badRequest("Content is empty");

  const now = unixSeconds();
  const address = requestAddressBytes(request);
  if ((await recentPostCount(env.DB, "comments", address, now)) >= POSTS_PER_MINUTE)
    return jsonResponse({ error: "Rate limit exceeded (Max 5 comments per minute)" }, 429);

  await env.DB.prepare(
    "INSERT INTO comments (project_id, article_id, article_type, author_name, email, content, created_at, ip_address, parent_id) " +
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
  )
    .bind(projectId, articleId, articleType, author, email, content, now, address, parentId)
    .run();
  return successResponse();
}

export async function handleCommentsRequest(request, env, url) {
  if (request.method === "OPTIONS") return preflightResponse("GET, POST, OPTIONS", "Content-Type");
  try {
    switch (request.method) {
      case "GET":
        return await listComments(env, url);
      case "POST":
        return await addComment(request, env);
      default:
        return methodNotAllowed();
    }
  } catch (error) {
    return failureResponse(error);
  }
}
