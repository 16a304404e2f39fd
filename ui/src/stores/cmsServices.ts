// The workflows the site store reaches through `services`: creating and
// deleting sites, the site-data save pipeline, list loaders, templates and
// media. Other modules own them and register themselves; until they do, the
// defaults here stand in, so that the store can be tested with fakes.
import { invoke } from "../lib/bridge";
import type { Article, BlogData } from "../lib/types";
import { trans } from "../lib/trans.svelte";
import { collectTemplates } from "../site/templateStore";
import { fetchAllArticles } from "../editor/articleLoaders";
import { deleteLocalGarbageWorkflow } from "./localCleanUp";
import { saveSiteDataWorkflow, type SiteDataHost } from "./siteDataSave";
import type { EditorMedia } from "./editor.svelte";
import type { StatusLine } from "../lib/statusLine";
import type { CmsStore } from "./cms.svelte";

export interface CmsServices {
  saveSiteData(host: SiteDataHost): Promise<void>;
  createSite(cms: CmsStore, args: { name: string; columns: number; theme: string; siteTitle: string; dashboardStyle: string }): Promise<{ status: StatusLine; name: string; url: string }>;
  deleteSite(cms: CmsStore, name: string): Promise<StatusLine | null>;
  deleteLocalGarbage(name: string): Promise<boolean>;
  buildArticlesWithLayout(articles: unknown[], blogData: BlogData, blockInstances: unknown[]): Article[];
  fetchAllArticles(site: string): Promise<Article[]>;
  fetchArticlesCount(site: string, articleType: number, status: number | null): Promise<number>;
  fetchArticlesPaged(site: string, articleType: number, status: number | null, limit: number, page: number): Promise<Article[]>;
  collectTemplates(): Promise<{ cache: Record<string, string>; raw: unknown[] }>;
  media: EditorMedia & {
    init?(): Promise<void>;
    cacheProjectAssets?(): Promise<void>;
  };
}

const notConnected = (what: string) => () => Promise.reject(`${what} is not available in this build.`);

/** All rows of a table of the global database (the custom templates and blocks). */
async function readGlobalTable(tableName: "custom_templates" | "block_types"): Promise<unknown[]> {
  const answer = await invoke<{ rows?: unknown[] } | null>("get_local_db_table_data", {
    name: "global", tableName, dbType: "global", limit: null, offset: null,
  });
  return Array.isArray(answer?.rows) ? answer.rows : [];
}

/** Defaults until the owning modules register themselves. */
export function defaultServices(): CmsServices {
  return {
    saveSiteData: saveSiteDataWorkflow,
    createSite: notConnected("The site creation workflow"),
    deleteSite: notConnected("The site deletion workflow"),
    deleteLocalGarbage: async (name) => (await deleteLocalGarbageWorkflow(trans, name)) !== "",
    buildArticlesWithLayout: (articles) => articles as Article[],
    fetchAllArticles,
    fetchArticlesCount: async () => 0,
    fetchArticlesPaged: async () => [],
    collectTemplates: async () => {
      // The built-in texts are a large part of the bundle; loading them apart
      // lets the first view draw before they arrive.
      const { BUILTIN_TEMPLATES } = await import("../templates");
      const { cache, rawList } = await collectTemplates(BUILTIN_TEMPLATES, readGlobalTable);
      return { cache, raw: rawList };
    },
    media: {},
  };
}
