// /api/custom-comments: the entries of the site's contact forms.
import { CORS_ONLY_HEADERS, JSON_HEADERS, bodyTooLarge, failureResponse, integerOr, jsonResponse, methodNotAllowed, pageLimit, preflightResponse, readPostedJson, successResponse, textField, unauthorized } from "./http.js";
import { POSTS_PER_MINUTE, recentPostCount, requestAddressBytes, unixSeconds } from "./rate-limit.js";

const DEFAULT_FORM_ID = 101;

async function listEntries(env, url) {
  const query = url.searchParams;
  const projectId = integerOr(query.get("project_id") ?? "0", 0);
  const formId = integerOr(query.get("form_id") ?? "0", 0);
  const limit = pageLimit(query.get("limit"));
  const lastId = integerOr(query.get("last_id") ?? "0", 0);

  const statement =
    lastId > 0
      ? env.DB.prepare(
          "SELECT id, author_name, email, content, created_at FROM custom_comments WHERE project_id = ? AND form_id = ? AND id < ? ORDER BY id DESC LIMIT ?",
        ).bind(projectId, formId, lastId, limit)
      : env.DB.prepare(
          "SELECT id, author_name, email, content, created_at FROM custom_comments WHERE project_id = ? AND form_id = ? ORDER BY id DESC LIMIT ?",
        ).bind(projectId, formId, limit);
  const { results } = await statement.all();
  return jsonResponse(results);
}

async function addEntry(request, env) {
  const posted = await readPostedJson(request);
  if (posted.tooLarge) return bodyTooLarge();
  const body = posted.value;
  const projectId = integerOr(body.project_id, 0);
  const formId = integerOr(body.form_id, 0) || DEFAULT_FORM_ID;
  const author = textField(body.author_name, "");
  const email = textField(body.email, "");
  const content = textField(body.content, "");
  if (author.trim() === "" || content.trim() === "")
    return new Response(JSON.stringify({ error: "Required fields are missing" }), {
      status: 400,
      headers: CORS_ONLY_HEADERS,
    });

  const now = unixSeconds();
  const address = requestAddressBytes(request);
  if ((await recentPostCount(env.DB, "custom_comments", address, now)) >= POSTS_PER_MINUTE)
    return jsonResponse({ error: "Rate limit exceeded (Max 5 inquiries per minute)" }, 429);

  await env.DB.prepare(
    "INSERT INTO custom_comments (project_id, form_id, author_name, email, content, created_at, ip_address) VALUES (?, ?, ?, ?, ?, ?, ?)",
  )
    .bind(projectId, formId, author, email, content, now, address)
    .run();
  return successResponse();
}

export async function handleCustomCommentsRequest(request, env, url, authorized) {
  if (request.method === "OPTIONS") return preflightResponse("GET, POST, OPTIONS", "Content-Type, Authorization");
  switch (request.method) {
    case "GET":
      if (!authorized) return unauthorized();
      try {
        return await listEntries(env, url);
      } catch (error) {
        return failureResponse(error, JSON_HEADERS);
      }
    case "POST":
      try {
        return await addEntry(request, env);
      } catch (error) {
        return failureResponse(error);
      }
    default:
      return methodNotAllowed();
  }
}
