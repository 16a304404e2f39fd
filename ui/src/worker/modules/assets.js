// /api/assets: the index of the site's media in the shared R2 bucket, with the
// upload and deletion of its objects (R2 delivery mode only).
import { badRequest, failureResponse, integerOr, jsonResponse, methodNotAllowed, preflightResponse, successResponse, unauthorized } from "./http.js";

const ASSET_PAGE_SIZE = 1000;

function hasR2Delivery(env) {
  return Boolean(env.ASSETS_DB) && Boolean(env.ASSETS_BUCKET);
}

function nonEmptyText(value) {
  return typeof value === "string" && value !== "";
}

// The indexed name of an object: its last key part without the last extension;
// a part without "." gives the empty name.
export function assetStem(key) {
  const fileName = key.slice(key.lastIndexOf("/") + 1);
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? "" : fileName.slice(0, dot);
}

function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function assetProjectRow(env, projectName) {
  return env.ASSETS_DB.prepare("SELECT project_id FROM project_id WHERE name = ?").bind(projectName).first();
}

async function listAssets(env, url) {
  const projectName = url.searchParams.get("project_name");
  if (!nonEmptyText(projectName)) return badRequest("Missing project_name");
  const row = await assetProjectRow(env, projectName);
  console.log(
    `[DEBUG_ASSETS_SCAN] project_name=${projectName} row=${JSON.stringify(row)} last_id=${url.searchParams.get("last_id")}`,
  );
  if (!row) return jsonResponse([]);

  const assets = [];
  let afterId = 0;
  for (;;) {
    const { results } = await env.ASSETS_DB.prepare(
      "SELECT id, file_name, format FROM r2_assets WHERE project_id = ? AND id > ? ORDER BY id ASC LIMIT 1000",
    )
      .bind(row.project_id, afterId)
      .all();
    assets.push(...results);
    if (results.length < ASSET_PAGE_SIZE) break;
    afterId = results[results.length - 1].id;
  }
  return jsonResponse(assets);
}

async function storeAsset(request, env) {
  const body = (await request.json()) ?? {};
  const articleId = integerOr(body.article_id, 0);
  const format = integerOr(body.format, 0) || 1;
  const { key, data, project_name: projectName } = body;
  if (!nonEmptyText(key) || !nonEmptyText(data) || !nonEmptyText(projectName))
    return badRequest("Missing required parameters");

  await env.ASSETS_BUCKET.put(key, base64Bytes(data));
  await env.ASSETS_DB.prepare("INSERT OR IGNORE INTO project_id (name) VALUES (?)").bind(projectName).run();
  const row = await assetProjectRow(env, projectName);
  if (row)
    await env.ASSETS_DB.prepare(
      "INSERT OR REPLACE INTO r2_assets (project_id, article_id, file_name, format) VALUES (?, ?, ?, ?)",
    )
      .bind(row.project_id, articleId, assetStem(key), format)
      .run();
  return successResponse();
}

async function deleteAsset(request, env) {
  const body = (await request.json()) ?? {};
  const { key, project_name: projectName } = body;
  if (!nonEmptyText(key) || !nonEmptyText(projectName)) return badRequest("Missing key or project_name");

  await env.ASSETS_BUCKET.delete(key);
  const row = await assetProjectRow(env, projectName);
  if (row)
    await env.ASSETS_DB.prepare("DELETE FROM r2_assets WHERE project_id = ? AND file_name = ?")
      .bind(row.project_id, assetStem(key))
      .run();
  return successResponse();
}

export async function handleAssetsRequest(request, env, url, authorized) {
  if (request.method === "OPTIONS") return preflightResponse("GET, POST, DELETE, OPTIONS", "Content-Type, Authorization");
  if (!hasR2Delivery(env)) return badRequest("ERR_R2_NOT_CONFIGURED");
  try {
    switch (request.method) {
      case "GET":
        return await listAssets(env, url);
      case "POST":
        return authorized ? await storeAsset(request, env) : unauthorized();
      case "DELETE":
        return authorized ? await deleteAsset(request, env) : unauthorized();
      default:
        return methodNotAllowed();
    }
  } catch (error) {
    return failureResponse(error);
  }
}
