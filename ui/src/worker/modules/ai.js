// /api/ai: the site's Workers AI text model for the application's assistant.
import { failureResponse, jsonResponse, methodNotAllowed, preflightResponse, unauthorized } from "./http.js";

export const DEFAULT_AI_MODEL = "@cf/meta/llama-3.1-8b-instruct-fast";

// The models the assistant offers. A request may name one of them; any other
// name is ignored, so a caller cannot run an arbitrary (and costly) model.
export const OFFERED_AI_MODELS = [
  "@cf/meta/llama-3.1-8b-instruct-fast",
  "@cf/meta/llama-3.3-70b-instruct-fp8-fast",
  "@cf/qwen/qwen1.5-14b-chat",
  "@cf/mistral/mistral-7b-instruct-v0.2",
];

export async function handleAiRequest(request, env, model, authorized) {
  if (request.method === "OPTIONS") return preflightResponse("GET, POST, OPTIONS", "Content-Type, Authorization");
  if (!authorized) return unauthorized();
  if (request.method !== "POST") return methodNotAllowed();
  try {
    const body = await request.json();
    const messages = body?.messages ?? [];
    const chosen = OFFERED_AI_MODELS.includes(body?.model) ? body.model : model;
    const result = await env.AI.run(chosen, { messages, max_tokens: 2048 });
    return jsonResponse(result);
  } catch (error) {
    return failureResponse(error);
  }
}
