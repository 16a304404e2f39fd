// Calendar dates as the interface shows them ("YYYY-MM-DD").

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

function localDateText(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/**
 * Today's date on the user's own calendar: a post written late in the evening
 * east of Greenwich must not carry yesterday's date, nor one west of it tomorrow's.
 */
export function todayLocal(now: Date = new Date()): string {
  return localDateText(now);
}

/** Today's date on the UTC calendar, for records that every machine must date alike. */
export function todayUtc(now: Date = new Date()): string {
  return `${now.getUTCFullYear()}-${pad(now.getUTCMonth() + 1)}-${pad(now.getUTCDate())}`;
}

/**
 * A stored date (Unix seconds, or milliseconds when above 9999999999) as a
 * local calendar date; empty for a missing, non-numeric or non-positive value.
 */
export function storedDateText(value: unknown): string {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n) || n <= 0) return "";
  const ms = n > 9999999999 ? n : n * 1000;
  return localDateText(new Date(ms));
}

/** 8 random characters of digits and lower-case letters. */
export function randomSlug(length = 8): string {
  const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  const bytes = new Uint8Array(length);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => alphabet[b % alphabet.length]).join("");
}
