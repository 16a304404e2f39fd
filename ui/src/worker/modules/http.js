// Response forms shared by every API route of the edge Worker.

export const JSON_HEADERS = { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" };
export const CORS_ONLY_HEADERS = { "Access-Control-Allow-Origin": "*" };

// A JSON answer with both JSON headers (and any extra ones).
export function jsonResponse(value, status = 200, extraHeaders = {}) {
  return new Response(JSON.stringify(value), { status, headers: { ...JSON_HEADERS, ...extraHeaders } });
}

export function successResponse() {
  return jsonResponse({ success: true });
}

// A validation failure: status 400 with both JSON headers.
export function badRequest(message) {
  return jsonResponse({ error: message }, 400);
}

export function unauthorized() {
  return jsonResponse({ error: "Unauthorized" }, 401);
}

// An unexpected failure: status 500, the failure's message, only the CORS header
// unless the caller asks for the JSON content type as well.
export function failureResponse(error, headers = CORS_ONLY_HEADERS) {
  const message = error instanceof Error ? error.message : String(error);
  return new Response(JSON.stringify({ error: message }), { status: 500, headers });
}

// The answer to OPTIONS: no body, no authorisation needed.
export function preflightResponse(methods, allowedHeaders) {
  return new Response(null, {
    status: 200,
    headers: {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Methods": methods,
      "Access-Control-Allow-Headers": allowedHeaders,
    },
  });
}

// The largest body a visitor may post to the comment and contact-form routes.
// D1 would store rows up to its own limit and answer a larger one with its raw
// error text; no comment or inquiry comes near this.
export const LARGEST_POSTED_BODY = 64 * 1024;

export function bodyTooLarge() {
  return jsonResponse({ error: `Request body too large (at most ${LARGEST_POSTED_BODY} bytes)` }, 413);
}

// The posted JSON as { value }, or { tooLarge: true } when the body is
// larger than LARGEST_POSTED_BODY: nothing past the limit is kept, the rest is
// only read to its end (a sender cut off mid-body sees a reset connection, not
// the answer). Text that is no JSON throws as request.json() does.
export async function readPostedJson(request) {
  const chunks = [];
  let size = 0;
  if (request.body) {
    const reader = request.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size <= LARGEST_POSTED_BODY) chunks.push(value);
    }
  }
  if (size > LARGEST_POSTED_BODY) return { tooLarge: true };
  const bytes = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return { value: JSON.parse(new TextDecoder().decode(bytes)) };
}

export function methodNotAllowed() {
  return new Response("Method Not Allowed", { status: 405 });
}

// Reads a number or a numeric text as a decimal integer the way parseInt does
// ("12", 12, "12.5" and 12.5 give 12); anything else, absence included, gives NaN.
export function decimalInteger(value) {
  if (value === undefined || value === null) return NaN;
  return parseInt(String(value), 10);
}

// The decimal value of VALUE, or FALLBACK when it has none.
export function integerOr(value, fallback) {
  const number = decimalInteger(value);
  return Number.isNaN(number) ? fallback : number;
}

// The page size of a listing: the decimal value of the query text (50 when
// absent or not a number), kept within 1..100.
export function pageLimit(text) {
  return Math.min(100, Math.max(1, integerOr(text ?? "50", 50)));
}

// A text field of a posted body: absent or empty gives the fallback.
export function textField(value, fallback) {
  if (value === undefined || value === null || value === "") return fallback;
  return String(value);
}
