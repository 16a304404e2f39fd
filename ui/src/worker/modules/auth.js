// Authorisation of the protected methods by the site's Worker token.

async function sha256(text) {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
}

// Compares two texts in time independent of where they differ and of their
// lengths: both are hashed first and the digests compared byte by byte.
export async function tokensEqual(left, right) {
  const [a, b] = await Promise.all([sha256(left), sha256(right)]);
  let difference = 0;
  for (let i = 0; i < a.length; i++) difference |= a[i] ^ b[i];
  return difference === 0;
}

// True when the "Authorization" header, without a leading "Bearer" and white
// space (any letter case) and trimmed, equals the trimmed secret. An unset or
// blank secret authorises nobody.
export async function isAuthorized(request, env) {
  const secret = typeof env.API_SECRET_TOKEN === "string" ? env.API_SECRET_TOKEN.trim() : "";
  if (secret === "") return false;
  const header = request.headers.get("Authorization") ?? "";
  const presented = header.replace(/^Bearer\s+/i, "").trim();
  return tokensEqual(secret, presented);
}
