// What the system status panel computes from the last publication's file
// summary and from an asset integrity report. Free of the DOM and the bridge.

export const STATIC_FILE_LIMIT = 20_000;
/** Above this share of the limit the usage is drawn in the error colour. */
export const WARNING_PERCENT = 90;

export interface DeployedSummary {
  html: number; json: number; css_js: number; image: number; audio: number; video: number; other: number; total: number;
}
const SUMMARY_FIELDS = ["html", "json", "css_js", "image", "audio", "video", "other", "total"] as const;

/** The stored summary; anything unreadable counts as all zeros, field by field. */
export function readDeployedSummary(raw: string | null): DeployedSummary {
  let parsed: Record<string, unknown> = {};
  try {
    const value = raw === null ? null : JSON.parse(raw);
    if (value && typeof value === "object" && !Array.isArray(value)) parsed = value as Record<string, unknown>;
  } catch {
    parsed = {};
  }
  const summary = {} as DeployedSummary;
  for (const field of SUMMARY_FIELDS) {
    const n = Number(parsed[field]);
    summary[field] = Number.isFinite(n) && n >= 0 ? n : 0;
  }
  return summary;
}

export interface FileUsage { total: number; percent: number; percentText: string; warning: boolean }

export function fileUsage(summary: DeployedSummary): FileUsage {
  const percent = Math.min((summary.total / STATIC_FILE_LIMIT) * 100, 100);
  return { total: summary.total, percent, percentText: percent.toFixed(1), warning: percent > WARNING_PERCENT };
}

export interface AuditEntry {
  hash: string; source_id: number; source_title: string; size_label: string;
  db_status: string; file_status: string; d1_status: string;
}
export interface DbOrphan { article_id: number; asset_id: number; size: string; hash: string; size_label: string }
export interface AssetIntegrityReport {
  body_images?: AuditEntry[]; block_images?: AuditEntry[]; bg_images?: AuditEntry[]; favicon?: AuditEntry[];
  db_orphans?: DbOrphan[]; file_orphans?: string[]; debug_logs?: string[];
}

export const IMAGE_SECTIONS = ["body_images", "block_images", "bg_images", "favicon"] as const;
export type ImageSection = (typeof IMAGE_SECTIONS)[number];

/** "not_used": the site keeps no image index in its Worker, so that column is not a difference. */
export function isInOrder(entry: AuditEntry): boolean {
  return entry.db_status === "registered" && entry.file_status === "exists" && (entry.d1_status === "registered" || entry.d1_status === "not_used");
}

// Failures whose cause the person can act on: the codes the backend or the
// Worker answers with, each a text of the catalogue.
const AUDIT_CAUSES = ["ERR_D1_SUBDOMAIN_MISSING", "ERR_D1_AUTH_TOKEN_MISSING", "ERR_R2_NOT_CONFIGURED"] as const;

/** What a failed audit says: its known cause in words, else the failure's own text. */
export function auditFailureText(error: unknown, t: (key: string, values?: Record<string, string>) => string): string {
  const text = String(error);
  const known = AUDIT_CAUSES.find((code) => text.includes(code));
  return t("MSG_AUDIT_FAILED_CAUSE", { cause: known ? t(known) : text });
}

export function differencesOf(report: AssetIntegrityReport, section: ImageSection): AuditEntry[] {
  return (report[section] ?? []).filter((entry) => !isInOrder(entry));
}

/** The repair button is offered for any difference, D1-only ones included. */
export function offersRepair(report: AssetIntegrityReport | null): boolean {
  if (!report) return false;
  if ((report.db_orphans ?? []).length > 0) return true;
  return IMAGE_SECTIONS.some((section) => differencesOf(report, section).length > 0);
}

export interface MissingAsset { hash: string; article_id: number; size_label: string }

/** What the repair can act on: local records or files that are missing, and obsolete records. */
export function repairPlan(report: AssetIntegrityReport): { missing: MissingAsset[]; orphans: DbOrphan[] } {
  const missing: MissingAsset[] = [];
  for (const section of IMAGE_SECTIONS) {
    for (const entry of report[section] ?? []) {
      if (entry.db_status === "unregistered" || entry.file_status === "missing") {
        missing.push({ hash: entry.hash, article_id: entry.source_id, size_label: entry.size_label });
      }
    }
  }
  return { missing, orphans: report.db_orphans ?? [] };
}

const PROGRESS_KEYS = [
  "LABEL_PREPARED",
  "LABEL_AUDIT_PROGRESS_1", "LABEL_AUDIT_PROGRESS_2", "LABEL_AUDIT_PROGRESS_3",
  "LABEL_AUDIT_PROGRESS_4", "LABEL_AUDIT_PROGRESS_5", "LABEL_AUDIT_PROGRESS_6",
  "LABEL_AUDIT_PROGRESS_COMPLETE",
  "LABEL_FIX_PROGRESS_1", "LABEL_FIX_PROGRESS_2", "LABEL_FIX_PROGRESS_3",
  "LABEL_FIX_PROGRESS_COMPLETE",
] as const;

/** Text key of a progress step, or null for a number outside the steps (shown as empty). */
export function progressKey(step: unknown): string | null {
  return typeof step === "number" && Number.isInteger(step) && step >= 0 && step < PROGRESS_KEYS.length
    ? PROGRESS_KEYS[step]
    : null;
}

/** "0123abcd... (medium)" with the full hash, size and source as the tooltip. */
export function entryLabel(entry: AuditEntry): { text: string; tooltip: string } {
  return {
    text: `${entry.hash.slice(0, 8)}... (${entry.size_label})`,
    tooltip: `${entry.hash} (${entry.size_label}) - ${entry.source_title}`,
  };
}
