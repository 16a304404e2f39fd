// Where a site answers: its own domain, or its Worker's address under the
// account's Workers subdomain. Every view and workflow that shows, opens or
// publishes to a site's address builds it here.

export const WORKERS_DOMAIN = "workers.dev";
/** What the session holds before the account's subdomain is known: shown, but no address. */
export const PLACEHOLDER_SUBDOMAIN = "your-subdomain";

/** The session's two sources of the account's Workers subdomain. */
export interface SubdomainSource {
  manualSubdomain: string;
  predictedSubdomain: string;
}

/** The subdomain the user typed, else the one guessed from the login; "" when neither is set. */
export function subdomainOf(session: SubdomainSource): string {
  return session.manualSubdomain || session.predictedSubdomain || "";
}

/** `subdomainOf`, but "" while it is only the placeholder: for requests that must reach the Worker. */
export function knownSubdomain(session: SubdomainSource): string {
  const subdomain = subdomainOf(session);
  return subdomain === PLACEHOLDER_SUBDOMAIN ? "" : subdomain;
}

/**
 * The account's Workers subdomain as read from Cloudflare or typed by the
 * user; "" while it is only guessed (from the login e-mail, or the demo's).
 * Publishing builds the site's own address from this one alone, so that no
 * guessed host reaches the sitemap, robots.txt or the pages' links.
 */
export function accountSubdomain(session: Pick<SubdomainSource, "manualSubdomain">): string {
  const subdomain = session.manualSubdomain.trim();
  return subdomain === PLACEHOLDER_SUBDOMAIN ? "" : subdomain;
}

/**
 * The host a site answers on: its custom domain (trimmed) when it has one,
 * else "<site>.<subdomain>.workers.dev"; "" when there is no custom domain
 * and the site name or the subdomain is empty. The publish passes no custom
 * domain: it builds and records the Worker's own address.
 */
export function siteHost(site: string, customDomain: string | null | undefined, subdomain: string | null | undefined): string {
  const custom = String(customDomain ?? "").trim();
  if (custom) return custom;
  const sub = String(subdomain ?? "").trim();
  return site && sub ? `${site}.${sub}.${WORKERS_DOMAIN}` : "";
}

/**
 * A site's address as the dashboard and the site list show it, with the
 * placeholder until the subdomain is known. A demo site is never deployed:
 * it shows only an address the user typed the subdomain of, never one made
 * from the demo's own guessed subdomain or the placeholder ("" then).
 */
export function shownSiteAddress(site: string, session: SubdomainSource & { readonly isDemo?: boolean }): string {
  if (session.isDemo) {
    const typed = accountSubdomain(session);
    return typed ? `https://${siteHost(site, "", typed)}` : "";
  }
  return `https://${siteHost(site, "", subdomainOf(session) || PLACEHOLDER_SUBDOMAIN)}`;
}
