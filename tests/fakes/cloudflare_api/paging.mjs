// Listings paged by number, as Cloudflare's v4 API pages them: `page` from 1,
// `per_page` items each (a listing's own default when absent), and
// `result_info` telling the page, its size, the whole count and the number of
// pages. A client that reads only the first page sees only `per_page` items.

export function numberedPage(items, query, defaultPerPage) {
  const perPage = Math.max(1, Number(query.get("per_page")) || defaultPerPage);
  const page = Math.max(1, Number(query.get("page")) || 1);
  const slice = items.slice((page - 1) * perPage, page * perPage);
  return {
    success: true, errors: [], messages: [], result: slice,
    result_info: { page, per_page: perPage, count: slice.length, total_count: items.length,
      total_pages: Math.ceil(items.length / perPage) },
  };
}
