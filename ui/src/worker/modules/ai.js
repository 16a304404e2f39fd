// /api/ai: the site's Workers AI text model for the application's assistant.
import { failureResponse, jsonResponse, methodNotAllowed, preflightResponse, unauthorized } from "./http.js";

export const DEFAULT_AI_MODEL = "@cf/meta/llama-3.1-8b-instruct-fast";

export async function handleAiRequest(request, env, model, authorized) {
  if (request.method === "OPTIONS") return preflightResponse("GET, POST, OPTIONS", "Content-Type, Authorization");
  if (!authorized) return unauthorized();
  if (request.method !== "POST") return methodNotAllowed();
  try {
    const body = await request.json();
    const messages = body?.messages ?? [];
    const result = await env.AI.run(model, { messages, max_tokens: 2048 });
    return jsonResponse(result);
  } catch (error) {
    return failureResponse(error);
  }
}
