// How the last publish delivered the site's images (from the site itself, or
// from R2 under a domain). A switch changes every image address on every page
// while the site's database stays the same, so the change review counts it as
// a change of the whole site.
import { LS, lsGet, lsSet } from "../lib/storage";

export interface PublishedDelivery {
  destination: string;
  domain: string;
}

/** One text per way of delivery: R2 counts only with a domain, as the build reads it. */
function deliveryText({ destination, domain }: PublishedDelivery): string {
  return destination === "r2_custom" && domain !== "" ? `r2_custom ${domain}` : "local";
}

export function rememberPublishedDelivery(site: string, delivery: PublishedDelivery): void {
  lsSet(LS.publishedDeliveryFor(site), deliveryText(delivery));
}

/** Whether DELIVERY differs from the last publish's; false when no publish was recorded. */
export function deliveryChangedSincePublish(site: string, delivery: PublishedDelivery): boolean {
  const published = lsGet(LS.publishedDeliveryFor(site));
  return published !== null && published !== deliveryText(delivery);
}
