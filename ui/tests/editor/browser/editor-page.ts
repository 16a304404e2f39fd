// The rich-text editor and the article list alone, for the browser tests: no
// backend behind the bridge, the body and the list's pages made by the page.
import "@picocss/pico/css/pico.min.css";
import { mount, unmount as unmountComponent } from "svelte";

const noBackend = () => Promise.reject("no backend in this test");
(window as unknown as { __QUORVANE__: unknown }).__QUORVANE__ = {
  invoke: noBackend,
  listen: () => Promise.resolve(() => {}),
  emit: () => {},
  emitTo: () => {},
  convertFileSrc: (path: string) => path,
  label: "main",
};

const { cms } = await import("../../../src/stores/cms.svelte");
const { default: EditorSelector } = await import("../../../src/components/articles/EditorSelector.svelte");
const { default: ArticleList } = await import("../../../src/components/articles/ArticleList.svelte");
const { articlesHostContext } = await import("../../../src/app/articlesHosts");
type Article = import("../../../src/lib/types").Article;

declare global {
  interface Window {
    __mountEditor(body: string): void; __editorStore: typeof cms.editor; __ready?: boolean;
    __mountList(total: number): Promise<void>; __holdLoads: boolean; __releaseLoad(): void;
  }
}

let unmount: (() => void) | null = null;
window.__mountEditor = (body: string) => {
  unmount?.();
  cms.selectedProjectName = "site";
  cms.editor.editedContent = body;
  const target = document.getElementById("app")!;
  const component = mount(EditorSelector, { target, context: articlesHostContext(cms) });
  unmount = () => void unmountComponent(component);
};
window.__editorStore = cms.editor;

// Drafts 1..total, newest first as the backend answers; a load waits for
// `__releaseLoad` while `__holdLoads` is set.
let release: (() => void) | null = null;
window.__holdLoads = false;
window.__releaseLoad = () => release?.();
window.__mountList = async (total: number) => {
  unmount?.();
  cms.selectedProjectName = "site";
  cms.services.fetchArticlesCount = async () => total;
  cms.services.fetchArticlesPaged = async (_site, _type, _status, limit, page) => {
    if (window.__holdLoads) await new Promise<void>((ok) => (release = ok));
    const first = (page - 1) * limit;
    const length = Math.max(0, Math.min(limit, total - first));
    return Array.from({ length }, (_, i): Article => ({ id: first + i + 1, title: `Draft ${first + i + 1}`, slug: `d${first + i + 1}`, content: "", status: 0, article_type: 1, date: "2026-01-01", taxonomies: {} }) as Article);
  };
  await cms.pages.loadArticlesPage(1, "drafts");
  const target = document.getElementById("app")!;
  const component = mount(ArticleList, {
    target, context: articlesHostContext(cms),
    props: {
      get articles() { return cms.pages.articlesList; },
      projectName: "site", subdomain: "", onSelectArticle: () => {}, onAddArticle: () => {}, onAddHeaderArticle: () => {},
    },
  });
  unmount = () => void unmountComponent(component);
};
window.__ready = true;
