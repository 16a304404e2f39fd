// The Worker's entry point: five API routes by exact path, static files otherwise.
import { isAuthorized } from "./auth.js";
import { DEFAULT_AI_MODEL, handleAiRequest } from "./ai.js";
import { handleBackupRequest } from "./backup.js";
import { handleCommentsRequest } from "./comments.js";
import { handleCustomCommentsRequest } from "./custom-comments.js";
import { handleAssetsRequest } from "./assets.js";

const AI_MODEL = DEFAULT_AI_MODEL;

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
        return env.ASSETS.fetch(request);
    }
  },
};
