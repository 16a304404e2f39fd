// /api/backup: compressed database generations of the site in the shared KV namespace.
import { failureResponse, jsonResponse, methodNotAllowed, preflightResponse, successResponse, unauthorized } from "./http.js";

const BACKUP_PREFIX = "backup:";

async function listBackupKeys(env, prefix) {
  const listing = await env.BACKUP_KV.list({ prefix });
  return listing.keys.map((key) => key.name);
}

// One generation's stored text, so that a computer without the local copy can
// restore it; a generation that is not kept answers 404.
async function readBackup(env, url) {
  const key = `${BACKUP_PREFIX}${url.searchParams.get("project_id")}:${url.searchParams.get("timestamp")}`;
  const data = await env.BACKUP_KV.get(key);
  if (data === null) return jsonResponse({ error: "Backup not found" }, 404);
  return new Response(data, { status: 200, headers: { "Content-Type": "text/plain", "Access-Control-Allow-Origin": "*" } });
}

async function listBackups(env, url) {
  if (url.searchParams.has("timestamp")) return readBackup(env, url);
  if (url.searchParams.get("all") === "true") return jsonResponse(await listBackupKeys(env, BACKUP_PREFIX));
  const prefix = `${BACKUP_PREFIX}${url.searchParams.get("project_id")}:`;
  const names = await listBackupKeys(env, prefix);
  return jsonResponse(names.map((name) => name.slice(prefix.length)));
}

async function storeBackup(request, env) {
  const { project_id, timestamp, data } = await request.json();
  // Without its text a generation is not stored at all: the platform would
  // otherwise keep the word "undefined" as the backup.
  if (typeof data !== "string") throw new Error("Missing backup data");
  await env.BACKUP_KV.put(`${BACKUP_PREFIX}${project_id}:${timestamp}`, data);
  return successResponse();
}

async function deleteBackup(env, url) {
  const key = `${BACKUP_PREFIX}${url.searchParams.get("project_id")}:${url.searchParams.get("timestamp")}`;
  await env.BACKUP_KV.delete(key);
  return successResponse();
}

export async function handleBackupRequest(request, env, url, authorized) {
  if (request.method === "OPTIONS") return preflightResponse("GET, POST, DELETE, OPTIONS", "Content-Type, Authorization");
  if (!authorized) return unauthorized();
  try {
    switch (request.method) {
      case "GET":
        return await listBackups(env, url);
      case "POST":
        return await storeBackup(request, env);
      case "DELETE":
        return await deleteBackup(env, url);
      default:
        return methodNotAllowed();
    }
  } catch (error) {
    return failureResponse(error);
  }
}
