// The posting rate limits: the caller's network address as bytes is the key,
// the rows of the last minute are counted.

function addressPart(text, radix) {
  const value = parseInt(text, radix);
  return Number.isNaN(value) ? 0 : value;
}

function ipv6Groups(text) {
  return text === "" ? [] : text.split(":").map((group) => addressPart(group, 16));
}

// "a.b.c.d" gives four bytes (each part modulo 256, a non-number 0); an address
// with ":" gives the sixteen bytes of its eight IPv6 groups, "::" standing for
// the missing zero groups; anything else gives no bytes, so all such callers
// share one rate-limit bucket.
export function clientAddressBytes(address) {
  if (address.includes(".")) {
    const parts = address.split(".");
    if (parts.length !== 4) return new Uint8Array(0);
    return new Uint8Array(parts.map((part) => addressPart(part, 10) & 0xff));
  }
  if (!address.includes(":")) return new Uint8Array(0);

  const gap = address.indexOf("::");
  const left = ipv6Groups(gap < 0 ? address : address.slice(0, gap));
  const right = gap < 0 ? [] : ipv6Groups(address.slice(gap + 2));
  const missing = Math.max(0, 8 - left.length - right.length);
  const groups = [...left, ...new Array(missing).fill(0), ...right].slice(0, 8);
  while (groups.length < 8) groups.push(0);

  const bytes = new Uint8Array(16);
  groups.forEach((group, index) => {
    bytes[index * 2] = (group >> 8) & 0xff;
    bytes[index * 2 + 1] = group & 0xff;
  });
  return bytes;
}

export function requestAddressBytes(request) {
  return clientAddressBytes(request.headers.get("CF-Connecting-IP") ?? "");
}

const RECENT_POSTS_SQL = {
  comments: "SELECT COUNT(*) AS count FROM comments WHERE ip_address = ? AND created_at > ?",
  custom_comments: "SELECT COUNT(*) AS count FROM custom_comments WHERE ip_address = ? AND created_at > ?",
};

// The number of rows of TABLE ("comments" or "custom_comments") posted from
// ADDRESS within the minute before NOW.
export async function recentPostCount(db, table, address, now) {
  const row = await db.prepare(RECENT_POSTS_SQL[table]).bind(address, now - 60).first();
  return row ? Number(row.count) : 0;
}

export const POSTS_PER_MINUTE = 5;

export function unixSeconds() {
  return Math.floor(Date.now() / 1000);
}
