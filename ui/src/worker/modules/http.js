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
