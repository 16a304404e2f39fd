// A loopback stand-in for the Gemini and OpenAI services, reached through the
// backend's base-address seams: it lists a model of each and answers every
// generation request with `answerFor(requestBody)` (the empty text when that
// gives none), in each service's own answer form.

import http from "node:http";

/** Starts the stand-in; answers its base address (the services live under /gemini and /openai) and a close. */
export async function startAiStandIn(answerFor) {
  const server = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const reply = (status, value) => {
        response.writeHead(status, { "content-type": "application/json" });
        response.end(JSON.stringify(value));
      };
      const answer = () => answerFor(body) ?? "";
      if (request.url.startsWith("/gemini/v1/models?")) return reply(200, { models: [{ name: "models/gemini-2.0-flash" }] });
      if (request.url.startsWith("/openai/v1/models")) return reply(200, { data: [{ id: "gpt-4o-mini" }] });
      if (request.url.startsWith("/gemini/v1/models/")) return reply(200, { candidates: [{ content: { parts: [{ text: answer() }] } }] });
      if (request.url === "/openai/v1/chat/completions") return reply(200, { choices: [{ message: { content: answer() } }] });
      reply(404, { error: "no such route" });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    /** The program's environment that sends its AI requests here. */
    env: { QUORVANE_GEMINI_BASE_URL: `${base}/gemini`, QUORVANE_OPENAI_BASE_URL: `${base}/openai`, no_proxy: "*", NO_PROXY: "*" },
    close: () => server.close(),
  };
}
