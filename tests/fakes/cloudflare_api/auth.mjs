// Who may call the fake's REST routes: the fixed API token (as set in
// CLOUDFLARE_API_TOKEN, valid for ever), and the access tokens the OAuth
// server gives wrangler's login and its refreshes.
//
// Without a lifetime every grant hands out the fixed token, valid for an hour
// as far as wrangler can tell. With a lifetime of S seconds each grant hands
// out a new token that the API refuses once S seconds have passed; wrangler
// reads `expires_in` and refreshes its token before the next command that
// needs it, while a client that kept the old one is refused.
import { randomBytes } from "node:crypto";

// Cloudflare's answer to a token it does not take, whether unknown, revoked
// or expired.
export const authenticationError = [403,
  { success: false, errors: [{ code: 10000, message: "Authentication error" }], messages: [], result: null }];

export class TokenBook {
  #apiToken;
  #lifetimeSeconds = null;
  // access token -> the time (ms) from which it is refused
  #issued = new Map();

  constructor(apiToken) {
    this.#apiToken = apiToken;
  }

  // Seconds each OAuth access token stays valid; null keeps the fixed token.
  setLifetime(seconds) {
    this.#lifetimeSeconds = seconds === null || seconds === undefined ? null : Number(seconds);
  }

  // The token part of an OAuth token answer.
  grant(now = Date.now()) {
    if (this.#lifetimeSeconds === null) return { access_token: this.#apiToken, expires_in: 3600 };
    const accessToken = `oauth-${randomBytes(12).toString("hex")}`;
    this.#issued.set(accessToken, now + this.#lifetimeSeconds * 1000);
    return { access_token: accessToken, expires_in: this.#lifetimeSeconds };
  }

  // Whether an Authorization header value carries a token the API takes now.
  accepts(authorization, now = Date.now()) {
    const bearer = /^Bearer (.+)$/.exec(authorization ?? "")?.[1];
    if (bearer === undefined) return false;
    if (bearer === this.#apiToken) return true;
    const refusedFrom = this.#issued.get(bearer);
    return refusedFrom !== undefined && now < refusedFrom;
  }
}
