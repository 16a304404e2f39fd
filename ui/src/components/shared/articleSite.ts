// The open site as the article and layout views read it: its name, its data
// (the held article list among it) and the subdomain of its address.
import type { BlogData } from "../../lib/types";

export interface ArticleSite {
  readonly selectedProjectName: string;
  /** The site's data; its `articles` list is replaced whole, never changed in place. */
  readonly blogData: BlogData;
  /** The subdomain of the site's workers.dev address; empty when unknown. */
  readonly subdomain: string;
}
