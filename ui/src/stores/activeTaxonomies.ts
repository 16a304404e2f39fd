// The taxonomies an article can be filed under: one for each taxonomy block
// the site layout places (by its id, under its title), and the tags always.
import type { LayoutConfig } from "../lib/types";

export interface ActiveTaxonomy { id: string; label: string }

/** The layout's taxonomies in block order, each id once; `tagLabel` names the tags when no block titles them. */
export function activeTaxonomiesOf(layout: LayoutConfig | undefined | null, tagLabel: string): ActiveTaxonomy[] {
  const out: ActiveTaxonomy[] = [];
  for (const b of layout?.blocks ?? []) {
    if (!b.id.startsWith("taxonomy") && !b.id.startsWith("tags")) continue;
    const m = b.metadata ?? {};
    const id = m.taxonomy_id || "tag";
    if (out.some((x) => x.id === id)) continue;
    out.push({ id, label: m.tags_title || m.taxonomy_title || tagLabel });
  }
  if (!out.some((x) => x.id === "tag")) out.push({ id: "tag", label: tagLabel });
  return out;
}
