// The deployment configuration `wrangler.toml` of a site's Worker, and the
// `.assetsignore` that keeps the deployment's own files from being served.
import { D1_ASSETS_DATABASE_NAME, D1_DATABASE_NAME } from "./schema";

export const SHARED_ASSETS_BUCKET = "quorvane-assets";
export const WORKER_COMPATIBILITY_DATE = "2026-01-01";

/** How the site's images are delivered; only R2 delivery binds the asset index and the bucket. */
export type WorkerDelivery =
  | { mode: "local" }
  | { mode: "r2"; /** id of `quorvane_assets_db`, "" when it could not be had */ assetsDatabaseId: string };

export interface WorkerConfigInput {
  projectName: string;
  /** id of `quorvane_db` for the account */
  d1DatabaseId: string;
  /** id of the KV namespace `quorvane_backup` for the account */
  kvNamespaceId: string;
  delivery: WorkerDelivery;
  /**
   * Address patterns ("/old-post/*") the Worker answers before the static
   * files: the error pages, which are files but must answer 404.
   */
  workerFirst?: string[];
}

// The platform's limits on the patterns of `run_worker_first`.
const WORKER_FIRST_RULES = 100;
const WORKER_FIRST_RULE_LENGTH = 100;

/**
 * The patterns that send the error pages at SLUGS ("old-post", encoded as
 * addresses) through the Worker, within the platform's limits: slugs past
 * them, or naming a pattern character, are served as plain files.
 */
export function errorPageRoutes(encodedSlugs: string[]): string[] {
  return encodedSlugs
    .filter((slug) => slug !== "" && !slug.includes("*") && !slug.startsWith("!"))
    .map((slug) => `/${slug}/*`)
    .filter((rule) => rule.length < WORKER_FIRST_RULE_LENGTH)
    .slice(0, WORKER_FIRST_RULES);
}

function tomlStringArray(values: string[]): string {
  return `[${values.map(tomlString).join(", ")}]`;
}

// A TOML basic string.
function tomlString(value: string): string {
  const escaped = value.replace(/[\\"\u0000-\u001f\u007f]/g, (c) => {
    if (c === "\\") return "\\\\";
    if (c === '"') return '\\"';
    return `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`;
  });
  return `"${escaped}"`;
}

function section(header: string | null, entries: [string, string][]): string {
  const lines = entries.map(([key, value]) => `${key} = ${tomlString(value)}`);
  return (header === null ? lines : [header, ...lines]).join("\n");
}

/** The text of `wrangler.toml`; every value a quoted string, sections one empty line apart. */
export function buildWranglerToml(input: WorkerConfigInput): string {
  const sections = [
    section(null, [
      ["name", input.projectName],
      ["main", "index.js"],
      ["compatibility_date", WORKER_COMPATIBILITY_DATE],
    ]),
    section("[assets]", [
      ["directory", "."],
      ["binding", "ASSETS"],
    ]) + ((input.workerFirst ?? []).length > 0 ? `\nrun_worker_first = ${tomlStringArray(input.workerFirst!)}` : ""),
    section("[[d1_databases]]", [
      ["binding", "DB"],
      ["database_name", D1_DATABASE_NAME],
      ["database_id", input.d1DatabaseId],
    ]),
  ];
  if (input.delivery.mode === "r2")
    sections.push(
      section("[[d1_databases]]", [
        ["binding", "ASSETS_DB"],
        ["database_name", D1_ASSETS_DATABASE_NAME],
        ["database_id", input.delivery.assetsDatabaseId],
      ]),
    );
  sections.push(section("[ai]", [["binding", "AI"]]));
  sections.push(
    section("[[kv_namespaces]]", [
      ["binding", "BACKUP_KV"],
      ["id", input.kvNamespaceId],
    ]),
  );
  if (input.delivery.mode === "r2")
    sections.push(
      section("[[r2_buckets]]", [
        ["binding", "ASSETS_BUCKET"],
        ["bucket_name", SHARED_ASSETS_BUCKET],
      ]),
    );
  return `${sections.join("\n\n")}\n\n`;
}

/** File name of the static-file exclusions, written next to `wrangler.toml`. */
export const ASSETS_IGNORE_FILE_NAME = ".assetsignore";

/**
 * The site folder is the static-file folder, so the Worker script, its
 * configuration and the tool's working folder must be excluded from it.
 * Anchored at the folder's root so that a page or file of the same name
 * deeper in the site is still served.
 */
export const ASSETS_IGNORE_TEXT = "/index.js\n/wrangler.toml\n/.wrangler\n";
