// What the store's debounced save writes: the open article with its layout and
// images. The site layout is not written here; the layout editor stores it
// itself through `update_project_layout_api`.
import { emit, invoke } from "../lib/bridge";
import { storedWithImagesLeftOut } from "../lib/storedWithNote";
import type { Article, BlogData } from "../lib/types";

const LOG_EVENT = "wrangler-log";
const HASH_RUN = /[0-9a-fA-F]{16}/;

/** The article open in the editor, as far as the save needs it. */
export interface OpenArticle {
  readonly activeArticleId: number;
  readonly articleType: number;
  clearBackup(id: number): void;
  /** The article whole, as it is to be written (an index entry read from the database). */
  completeArticle(article: Article): Promise<Article>;
}

/** What the save reads and clears: the open site, its data and its open article. */
export interface SiteDataHost {
  readonly selectedProjectName: string;
  blogData: BlogData;
  readonly editor: OpenArticle;
}

export async function saveSiteDataWorkflow(host: SiteDataHost): Promise<void> {
  const activeId = host.editor.activeArticleId;
  await emit(LOG_EVENT, `[INFO] [saveBlogDataToDiskWorkflow] Triggered save pipeline. Active Article ID: ${activeId}`);
  const layout = host.blogData.layout;
  const hash = typeof layout?.bg_image === "string" ? layout.bg_image.match(HASH_RUN) : null;
  if (layout && hash) layout.bg_image = hash[0];
  if (activeId === -1) {
    await emit(LOG_EVENT, "[INFO] [saveBlogDataToDiskWorkflow] Global layout save bypassed (Handled directly by update_project_layout_api).");
    return;
  }
  await saveArticleBody(host, activeId);
}

async function saveArticleBody(host: SiteDataHost, activeId: number): Promise<void> {
  const { blogData, editor } = host;
  const held = blogData.articles.find((a) => a.id === activeId && a.article_type === editor.articleType);
  if (!held) return;
  const started = Date.now();
  try {
    const article = await editor.completeArticle(held);
    await invoke("save_article_and_assets_api", { projectName: host.selectedProjectName, article });
  } catch (error) {
    console.error("Failed in saveArticleBodyWorkflow:", error);
    // Stored with an image left out: the draft of it is stored work, and the caller still hears the note.
    if (storedWithImagesLeftOut(error)) markStored(host, activeId);
    throw error;
  }
  console.log(`[Perf Audit] Save & Asset Sync Finished. Active Article ID: ${activeId} | Time: ${Date.now() - started}ms`);
  markStored(host, activeId);
}

function markStored(host: SiteDataHost, activeId: number): void {
  if (activeId !== 0) host.editor.clearBackup(activeId);
  host.blogData.is_changed = false;
  host.blogData.articles = host.blogData.articles.map((a) => (a.is_changed ? { ...a, is_changed: false } : a));
}
