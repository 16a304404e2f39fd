// The dashboard's tabs and what each site remembers of them between openings:
// the tab last shown, the last design tab and the list's filter.
import { LS, lsGet, lsSet } from "../lib/storage";
import type { SubTab } from "./articlePages.svelte";

export type Tab = "list" | "layout" | "themes" | "blocks_tab" | "settings" | "contacts" | "design";
const DESIGN_TABS: readonly string[] = ["layout", "themes", "blocks_tab"];
const FILTERS: readonly string[] = ["articles", "drafts", "special", "templates"];

/** Remembers `tab` as the site's shown tab, and as its design tab when it is one. */
export function rememberTab(site: string, tab: Tab): void {
  lsSet(LS.activeTabFor(site), tab);
  if (DESIGN_TABS.includes(tab)) lsSet(LS.lastDesignTabFor(site), tab);
}

/** The site's remembered tab, "list" when none is. */
export function rememberedTab(site: string): Tab {
  return (lsGet(LS.activeTabFor(site)) as Tab | null) ?? "list";
}

/** The site's stored filter of the list; null when none or an unknown one is stored. */
export function rememberedFilter(site: string): SubTab | null {
  const filter = lsGet(LS.lastSubTabFor(site)) as SubTab | null;
  return filter && FILTERS.includes(filter) ? filter : null;
}
