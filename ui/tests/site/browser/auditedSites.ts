// The fixture project built once for every built-in theme and both image
// deliveries, every block type placed, each site in its own folder with the
// media variants beside it, ready to be served by its own Worker.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import sharp from "sharp";
import { getInitialBlogData } from "../../../src/lib/defaults";
import { buildStaticSite, makeSiteEnv, resolveAssetFilename, writeSiteFiles, type StaticSiteOutput } from "../../../src/site";
import type { LayoutConfig, RegisteredAsset } from "../../../src/site/types";
import { builtinStore } from "../../blocks/diskTemplates";
import { FIXTURE_ACCOUNT, FIXTURE_HOST, prepareSite } from "../buildDataFixture";
import { nodeSiteCommands } from "../nodeSiteCommands";

export const THEMES = ["wp-like", "wp-like2", "blog1", "blog2", "blog3", "blog4", "blog5", "blog6", "media1", "media2", "media3"];
export type Delivery = "local" | "r2";
export const R2_DOMAIN = "media.harbour.example";

export interface AuditedSite {
  name: string;
  theme: string;
  delivery: Delivery;
  folder: string;
  output: StaticSiteOutput;
}

/** The site layout of a new site with every block type placed once (the taxonomy block twice). */
export function everyBlockLayout(theme: string): LayoutConfig {
  const layout = structuredClone(getInitialBlogData("Harbour Notes", "en", new Date("2026-03-01T00:00:00Z")).layout!);
  layout.custom_theme = theme;
  layout.columns = [
    { width: "1fr", blocks: [], rows: ["article-body-1", "toc-1", "share-buttons-1", "comments-1", "recent-posts-1", "form-block-1", "custom-html-1"].map((id) => ({ blocks: [id] })) },
    { width: "280px", blocks: [], rows: ["profile-1", "taxonomy-2", "taxonomy-1", "nav-menu-1"].map((id) => ({ blocks: [id] })) },
  ];
  for (const id of ["toc-1", "nav-menu-1"]) if (!layout.blocks.some((b) => b.id === id)) layout.blocks.push({ id, visible: true, design_html: null, metadata: {} });
  return layout;
}

async function writeMediaVariants(folder: string, registered: RegisteredAsset[]) {
  mkdirSync(join(folder, "assets", "media"), { recursive: true });
  for (const row of registered) {
    const width = row.target_width;
    const bytes = await sharp({ create: { width, height: Math.round((width * 3) / 4), channels: 3, background: "#3a7" } }).webp().toBuffer();
    writeFileSync(join(folder, "assets", "media", resolveAssetFilename(row.asset_hash, row.size, row.target_format)), bytes);
  }
}

/** Builds and writes the site of THEME under ROOT. */
export async function buildAuditedSite(root: string, theme: string, delivery: Delivery): Promise<AuditedSite> {
  const name = `${theme}-${delivery}`.replace(/[^a-z0-9-]/g, "-");
  const prepared = prepareSite(undefined, ["old-post"]);
  prepared.siteData.layout = everyBlockLayout(theme);
  const commands = nodeSiteCommands({ root, assetsDatabaseId: async () => "assets-db-0123" });
  const output = await buildStaticSite(
    name,
    prepared.siteData,
    "quorvane-db",
    "backup-kv",
    FIXTURE_HOST,
    builtinStore(),
    prepared.taxonomies,
    prepared.registeredAssets,
    delivery === "r2" ? "r2_custom" : "local",
    delivery === "r2" ? R2_DOMAIN : "",
    commands,
    makeSiteEnv({ target: "site", lang: "en" }),
  );
  const folder = join(root, name);
  await writeSiteFiles(folder, output, FIXTURE_ACCOUNT, commands);
  if (delivery === "local") await writeMediaVariants(folder, prepared.registeredAssets);
  return { name, theme, delivery, folder, output };
}
