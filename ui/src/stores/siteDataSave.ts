// What the store's debounced save writes: the open article with its layout and
// images. The site layout is not written here; the layout editor stores it
// itself through `update_project_layout_api`.
import { emit, invoke } from "../lib/bridge";
import type { CmsStore } from "./cms.svelte";

const LOG_EVENT = "wrangler-log";
const HASH_RUN = /[0-9a-fA-F]{16}/;

export async function saveSiteDataWorkflow(cms: CmsStore): Promise<void> {
  const activeId = cms.editor.activeArticleId;
  await emit(LOG_EVENT, `[INFO] [saveBlogDataToDiskWorkflow] Triggered save pipeline. Active Article ID: ${activeId}`);
  const layout = cms.blogData.layout;
  const hash = typeof layout?.bg_image === "string" ? layout.bg_image.match(HASH_RUN) : null;
  if (layout && hash) layout.bg_image = hash[0];
  if (activeId === -1) {
    await emit(LOG_EVENT, "[INFO] [saveBlogDataToDiskWorkflow] Global layout save bypassed (Handled directly by update_project_layout_api).");
    return;
  }
  await saveArticleBody(cms, activeId);
}

async function saveArticleBody(cms: CmsStore, activeId: number): Promise<void> {
  const article = cms.blogData.articles.find((a) => a.id === activeId && a.article_type === cms.editor.articleType);
  if (!article) return;
  const started = Date.now();
  try {
    await invoke("save_article_and_assets_api", { projectName: cms.selectedProjectName, article });
  } catch (error) {
    console.error("Failed in saveArticleBodyWorkflow:", error);
    throw error;
  }
  console.log(`[Perf Audit] Save & Asset Sync Finished. Active Article ID: ${activeId} | Time: ${Date.now() - started}ms`);
  if (activeId !== 0) cms.editor.clearBackup(activeId);
  cms.blogData.is_changed = false;
  cms.blogData.articles = cms.blogData.articles.map((a) => (a.is_changed ? { ...a, is_changed: false } : a));
}
