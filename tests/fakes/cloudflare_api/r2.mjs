// The fake's R2 routes, answering as Cloudflare's API reference documents them:
// buckets listed a page at a time (20 by default) with a cursor, or asked for
// by name; objects put, read and deleted under a key taken from the path as
// sent (a "%2F" stays those three characters: only a literal "/" separates
// the parts of a key), listed by `per_page` (1 to 1000, default 20) and
// `cursor`, and deleted up to 1000 at a time by the bulk route, which answers
// HTTP 200 with success false when any key could not be deleted; custom
// domains that start pending and become active a while later.
//
// The objects live in Miniflare's buckets, so the deployed Workers' bindings
// see the same data. `r2Api(context)` takes the server's shared parts and
// answers {routes, bucketOf, r2Binding, control}.

const defaultPageSize = 20;
const largestPageSize = 1000;
const largestBulkDelete = 1000;

// The key an object path names: percent escapes are decoded, except an
// encoded slash, which is no separator and stays as written.
export function objectKey(pathPart) {
  return pathPart.split(/%2F/i).map((part) => decodeURIComponent(part)).join("%2F");
}

// `per_page` as the API reads it: absent is the default; anything but a whole
// number from 1 to 1000 is refused (null).
export function pageSize(query) {
  const text = query.get("per_page");
  if (text === null || text === "") return defaultPageSize;
  const size = Number(text);
  return Number.isInteger(size) && size >= 1 && size <= largestPageSize ? size : null;
}

// Cursors are opaque to clients; here the name or key the next page starts after.
const cursorOf = (after) => Buffer.from(JSON.stringify({ after })).toString("base64url");
function afterCursor(cursor) {
  if (!cursor) return "";
  try {
    return String(JSON.parse(Buffer.from(cursor, "base64url").toString("utf8")).after ?? "");
  } catch {
    return null;
  }
}

export function r2Api({ state, edge, bindingName, storageWorker, envelope, errorEnvelope, Raw, plainBytes,
  parseJson, domainPendingMs = 60_000 }) {
  const ofAccount = (list, account) => list.filter((entry) => entry.account === account);
  const strip = ({ account, ...rest }) => rest;
  const bucketOf = (account, name) => ofAccount(state.r2, account).find((bucket) => bucket.name === name);
  const r2Binding = (mf, account, name) => mf.getR2Bucket(bindingName(account, name), storageWorker);
  const missingBucket = () => [404, errorEnvelope(10006, "The specified bucket does not exist.")];
  const badPageSize = () => [400, errorEnvelope(10039, "per_page must be an integer from 1 to 1000.")];
  const inBucket = (m, work) => (bucketOf(m[1], m[2]) ? work() : missingBucket());
  const withBucket = (m, work) => edge.use(async (mf) => work(await r2Binding(mf, m[1], m[2])));

  function listBuckets(m, q) {
    const size = pageSize(q);
    if (size === null) return badPageSize();
    const after = afterCursor(q.get("cursor"));
    if (after === null) return [400, errorEnvelope(10040, "The cursor is not valid.")];
    const contains = q.get("name_contains") ?? "";
    const startAfter = q.get("start_after") ?? "";
    const names = ofAccount(state.r2, m[1])
      .filter((b) => b.name.includes(contains) && b.name > startAfter && b.name > after)
      .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const page = names.slice(0, size);
    const more = names.length > size;
    return envelope({ buckets: page.map(strip) },
      { per_page: size, ...(more ? { cursor: cursorOf(page.at(-1).name) } : {}) });
  }

  function createBucket(m, q, r, bytes) {
    const body = parseJson(bytes.toString("utf8"));
    if (bucketOf(m[1], body.name)) {
      return [409, errorEnvelope(10004, "The bucket you tried to create already exists, and you own it.")];
    }
    const bucket = { account: m[1], name: body.name, creation_date: new Date().toISOString() };
    state.r2.push(bucket);
    edge.changed();
    return envelope(strip(bucket));
  }

  const getBucket = (m) => (bucketOf(m[1], m[2]) ? envelope(strip(bucketOf(m[1], m[2]))) : missingBucket());

  const putObject = (m, q, request, bytes) => inBucket(m, async () => {
    const key = objectKey(m[3]);
    const contentType = request.headers["content-type"];
    const object = await withBucket(m, (bucket) => bucket.put(key, plainBytes(bytes),
      contentType ? { httpMetadata: { contentType } } : {}));
    return envelope({ key, size: object.size, etag: object.etag, version: object.version,
      uploaded: object.uploaded.toISOString(), storage_class: "Standard" });
  });

  const getObject = (m) => inBucket(m, async () => {
    const found = await withBucket(m, async (bucket) => {
      const object = await bucket.get(objectKey(m[3]));
      return object && { bytes: Buffer.from(await object.arrayBuffer()), type: object.httpMetadata?.contentType };
    });
    if (!found) return [404, errorEnvelope(10007, "The specified key does not exist.")];
    return new Raw(200, found.bytes, { "Content-Type": found.type ?? "application/octet-stream" });
  });

  // Deleting a key that is not there succeeds, as R2's delete does.
  const deleteObject = (m) => inBucket(m, async () => {
    const key = objectKey(m[3]);
    await withBucket(m, (bucket) => bucket.delete(key));
    return envelope({ key });
  });

  // The binding hands back fewer objects than asked when it includes their
  // metadata; the API fills its page up to `per_page`.
  async function fullPage(bucket, q, size) {
    const page = { objects: [], delimitedPrefixes: [], truncated: true, cursor: q.get("cursor") || undefined };
    while (page.truncated && page.objects.length < size) {
      const listed = await bucket.list({ prefix: q.get("prefix") ?? undefined, cursor: page.cursor,
        limit: size - page.objects.length, delimiter: q.get("delimiter") ?? undefined, include: ["httpMetadata"] });
      page.objects.push(...listed.objects);
      page.delimitedPrefixes.push(...(listed.delimitedPrefixes ?? []));
      page.truncated = listed.truncated;
      page.cursor = listed.truncated ? listed.cursor : undefined;
    }
    return page;
  }

  const listObjects = (m, q) => inBucket(m, async () => {
    const size = pageSize(q);
    if (size === null) return badPageSize();
    const listed = await withBucket(m, (bucket) => fullPage(bucket, q, size));
    const objects = listed.objects.map((object) => ({ key: object.key, size: object.size, etag: object.etag,
      last_modified: object.uploaded.toISOString(), storage_class: "Standard",
      http_metadata: object.httpMetadata?.contentType ? { contentType: object.httpMetadata.contentType } : {} }));
    return envelope(objects, { is_truncated: listed.truncated, per_page: size,
      cursor: listed.truncated ? listed.cursor : "", delimited: listed.delimitedPrefixes ?? [] });
  });

  // Every listed key is tried; a key that is missing or locked is one error
  // entry, and the entries do not say which key failed.
  const bulkDelete = (m, q, request, bytes) => inBucket(m, async () => {
    let keys;
    try {
      keys = JSON.parse(bytes.toString("utf8"));
    } catch {
      keys = null;
    }
    if (!Array.isArray(keys) || keys.length < 1 || keys.length > largestBulkDelete ||
        keys.some((key) => typeof key !== "string")) {
      return [400, errorEnvelope(10039, "The body must be a JSON array of 1 to 1000 object keys.")];
    }
    const locked = new Set(state.lockedObjects
      .filter((o) => o.account === m[1] && o.bucket === m[2]).map((o) => o.key));
    const failed = await withBucket(m, async (bucket) => {
      let count = 0;
      for (const key of keys) {
        if (locked.has(key) || (await bucket.head(key)) === null) count += 1;
        else await bucket.delete(key);
      }
      return count;
    });
    if (failed === 0) return envelope(keys.map((key) => ({ key })));
    const errors = Array.from({ length: failed }, () => ({ code: 10007, message: "The object could not be deleted." }));
    return [200, { success: false, errors, messages: [], result: null }];
  });

  const domainStatus = (domain) => (Date.now() >= domain.activeAt ? "active" : "pending");
  const domainResult = ({ account, bucket, activeAt, ...rest }) => {
    const status = domainStatus({ activeAt });
    return { ...rest, status: { ownership: status, ssl: status } };
  };

  const addDomain = (m, q, request, bytes) => inBucket(m, () => {
    const body = parseJson(bytes.toString("utf8"));
    const zone = state.zones.find((z) => z.id === body.zoneId);
    if (!zone) return [400, errorEnvelope(10051, "The zone does not exist or is not in your account.")];
    if (state.domains.some((d) => d.domain === body.domain)) {
      return [409, errorEnvelope(10054, "The domain is already connected.")];
    }
    const domain = { account: m[1], bucket: m[2], domain: body.domain, enabled: body.enabled ?? true,
      zoneId: zone.id, zoneName: zone.name, minTLS: body.minTLS ?? "1.0", activeAt: Date.now() + domainPendingMs };
    state.domains.push(domain);
    return envelope({ domain: domain.domain, enabled: domain.enabled, minTLS: domain.minTLS });
  });

  const domainsOf = (m) => state.domains.filter((d) => d.account === m[1] && d.bucket === m[2]);
  const listDomains = (m) => inBucket(m, () => envelope({ domains: domainsOf(m).map(domainResult) }));
  const getDomain = (m) => inBucket(m, () => {
    const found = domainsOf(m).find((d) => d.domain === decodeURIComponent(m[3]));
    return found ? envelope(domainResult(found)) : [404, errorEnvelope(10053, "The domain is not connected to the bucket.")];
  });

  const bucket = String.raw`^\/accounts\/([^/]+)\/r2\/buckets`;
  const route = (method, tail, answer) => [method, new RegExp(bucket + tail + "$"), answer];
  const routes = [
    route("GET", "", listBuckets),
    route("POST", "", createBucket),
    route("GET", String.raw`\/([^/]+)`, getBucket),
    route("GET", String.raw`\/([^/]+)\/objects`, listObjects),
    route("DELETE", String.raw`\/([^/]+)\/objects`, bulkDelete),
    route("PUT", String.raw`\/([^/]+)\/objects\/(.+)`, putObject),
    route("GET", String.raw`\/([^/]+)\/objects\/(.+)`, getObject),
    route("DELETE", String.raw`\/([^/]+)\/objects\/(.+)`, deleteObject),
    route("POST", String.raw`\/([^/]+)\/domains\/custom`, addDomain),
    route("GET", String.raw`\/([^/]+)\/domains\/custom`, listDomains),
    route("GET", String.raw`\/([^/]+)\/domains\/custom\/([^/]+)`, getDomain),
    route("GET", String.raw`\/([^/]+)\/domains\/managed`, () =>
      envelope({ bucketId: "fake", domain: "fake.r2.dev", enabled: false })),
  ];

  // Test steering: POST /__fake/activate-domains makes every pending domain
  // active at once; POST /__fake/lock-objects {objects:[{account,bucket,key}]}
  // makes those keys refuse deletion. Answers whether the path was one of these.
  function control(path, body) {
    if (path === "/__activate-domains") {
      for (const domain of state.domains) domain.activeAt = 0;
      return true;
    }
    if (path === "/__lock-objects") {
      state.lockedObjects.push(...(body.objects ?? []));
      return true;
    }
    return false;
  }

  return { routes, bucketOf, r2Binding, control };
}
