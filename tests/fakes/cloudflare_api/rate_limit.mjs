// Cloudflare's account-wide limit on its REST API: 1,200 requests in five
// minutes. Past it, every call, whoever makes it (the program, wrangler,
// the dashboard), is refused with 429 for the next five minutes, and each
// refusal carries `retry-after`: the seconds, rounded up, until requests are
// taken again.
//
// The fake has no limit until a test sets one, usually far smaller than the
// real one and with a short window, so that a test reaches it in a few calls
// and sees it lifted in a second.

export const rateLimitedBody = {
  success: false,
  errors: [{ code: 971, message: "Please wait and consider throttling your request speed" }],
  messages: [],
  result: null,
};

export class RequestBudget {
  #budget = null;
  #windowMs = 300_000;
  #taken = []; // times (ms) of the requests taken in the current window
  #blockedUntil = 0;

  // `budget` requests per `windowSeconds`; a null budget lifts the limit.
  set({ budget = null, windowSeconds = 300 } = {}) {
    this.#budget = budget === null ? null : Number(budget);
    this.#windowMs = Number(windowSeconds) * 1000;
    this.#taken = [];
    this.#blockedUntil = 0;
  }

  // Counts one request; answers null when it is taken, or the seconds to wait
  // when it is refused.
  take(now = Date.now()) {
    if (this.#budget === null) return null;
    if (now < this.#blockedUntil) return Math.ceil((this.#blockedUntil - now) / 1000);
    this.#taken = this.#taken.filter((at) => now - at < this.#windowMs);
    if (this.#taken.length >= this.#budget) {
      this.#blockedUntil = now + this.#windowMs;
      this.#taken = [];
      return Math.ceil(this.#windowMs / 1000);
    }
    this.#taken.push(now);
    return null;
  }
}
