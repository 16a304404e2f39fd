// What differs from the last published copy, as the review before a publish
// lists it, and the change counts of the dashboard's sub-tabs.
import type { Trans } from "../lib/trans.svelte";
import type { Article } from "../lib/types";

export interface DiffEntry { id: number; title: string; slug: string; status: number; reason: string }
export interface DeployDiffReport { is_global_changed: boolean; changed: DiffEntry[]; deleted: DiffEntry[] }

export type BadgeKind = "primary" | "unpublish" | "delete";
export interface Badge { label: string; kind: BadgeKind }
export interface ReviewRow { id: number | "site"; title: string; badges: Badge[] }

function changedBadges(reason: string, t: Trans["t"]): Badge[] {
  const edit = { label: t("LABEL_ACTION_EDIT"), kind: "primary" as const };
  const layout = { label: t("LABEL_DIFF_REASON_LAYOUT_CHANGED"), kind: "primary" as const };
  if (reason === "layout_changed") return [layout];
  if (reason === "changed_all") return [edit, layout];
  return [edit];
}

function deletedBadge(reason: string, t: Trans["t"]): Badge {
  return reason === "unpublished"
    ? { label: t("LABEL_DIFF_REASON_UNPUBLISH"), kind: "unpublish" }
    : { label: t("LABEL_DIFF_REASON_DELETE"), kind: "delete" };
}

/** One row per article in order of first appearance; the site row first when the settings changed. */
export function reviewRows(report: DeployDiffReport, trans: Trans): ReviewRow[] {
  const { t } = trans;
  const rows: ReviewRow[] = [];
  if (report.is_global_changed) {
    const text = t("LABEL_DIFF_GLOBAL_CHANGE").replace(/⚙️|⚙/g, "").trim();
    rows.push({ id: "site", title: text, badges: [{ label: t("LABEL_DIFF_REASON_CONFIG_CHANGED"), kind: "primary" }] });
  }
  const byId = new Map<number, ReviewRow>();
  const add = (entry: DiffEntry, badges: Badge[]) => {
    let row = byId.get(entry.id);
    if (!row) {
      row = { id: entry.id, title: entry.title, badges: [] };
      byId.set(entry.id, row);
      rows.push(row);
    }
    for (const b of badges) if (!row.badges.some((x) => x.label === b.label)) row.badges.push(b);
  };
  for (const entry of report.changed ?? []) add(entry, changedBadges(entry.reason, t));
  for (const entry of report.deleted ?? []) add(entry, [deletedBadge(entry.reason, t)]);
  return rows;
}

export function reportHasChanges(report: DeployDiffReport): boolean {
  return !!report.is_global_changed || (report.changed ?? []).length > 0 || (report.deleted ?? []).length > 0;
}

export interface PendingCounts { published: number; drafts: number; special: number }

const isPublishedText = (value: unknown) => ["publish", "1", "true"].includes(String(value ?? "").toLowerCase());

/** Changed articles by sub-tab, counted over the site's articles after the first (the home page counts apart). */
export function pendingCounts(articles: Article[], deployed: Record<string, unknown>, isChanged: (a: Article) => boolean): PendingCounts {
  const counts: PendingCounts = { published: 0, drafts: 0, special: 0 };
  const [first, ...rest] = articles;
  for (const a of rest) {
    if (!isChanged(a)) continue;
    const published = isPublishedText(deployed[String(a.id)]);
    if (a.article_type === 1) {
      if (published) counts.published += 1;
      else counts.drafts += 1;
    } else if (published) counts.special += 1;
  }
  if (first && isChanged(first)) counts.special += 1;
  return counts;
}
