// A page written as whole HTML: its draft save, its preview in the browser
// and the live page.
import { hostSlot } from "../../lib/hostSlot";
import { openInBrowser, openPreviewInBrowser } from "../../commands/browser";
import { siteHost } from "../../layout/fileLinks";
import type { Trans } from "../../lib/trans.svelte";
import type { EditorStore } from "../../stores/editor.svelte";
import type { ArticleSite } from "../shared/articleSite";

export interface DirectHtmlHost {
  trans: Trans;
  toast: { show(text: string): void };
  site: ArticleSite;
  editor: Pick<EditorStore, "activeArticleId" | "articleType" | "editedDirectHtml" | "editedIsDirectHtml" | "saveArticle">;
}

export const directHtmlSlot = hostSlot<DirectHtmlHost>("direct HTML page");

export class DirectHtmlState {
  constructor(readonly host: DirectHtmlHost) {}

  #stored() {
    const { editor, site } = this.host;
    return site.blogData.articles.find((a) => a.id === editor.activeArticleId && a.article_type === editor.articleType) ?? null;
  }

  saveDraft = async (): Promise<void> => {
    const { editor, site } = this.host;
    try {
      const stored = this.#stored();
      if (stored) site.blogData.articles = site.blogData.articles.map((a) => (a === stored ? { ...a, direct_html: editor.editedDirectHtml } : a));
      await editor.saveArticle(undefined, false);
      this.host.toast.show(this.host.trans.t("SAVED_TEMPORARILY"));
    } catch (error) {
      console.error("[Direct HTML] Save failed:", error);
    }
  };

  browserPreview = async (): Promise<void> => {
    try {
      await openPreviewInBrowser(this.host.editor.editedDirectHtml);
    } catch (error) {
      console.error("[Direct HTML] Browser preview failed:", error);
    }
  };

  openLiveSite = async (): Promise<void> => {
    const { site } = this.host;
    const host = siteHost(site.selectedProjectName, site.blogData.custom_site_data?.CUSTOM_DOMAIN, site.subdomain);
    if (!host) {
      alert(this.host.trans.t("ALERT_DOMAIN_NOT_SET"));
      return;
    }
    const slug = this.#stored()?.slug ?? "";
    try {
      await openInBrowser(`https://${host}/${slug}`);
    } catch (error) {
      console.error("[Direct HTML] Opening the live site failed:", error);
    }
  };

  loadFile = async (event: Event): Promise<void> => {
    const input = event.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    if (!file) return;
    this.host.editor.editedDirectHtml = await file.text();
    input.value = "";
  };
}
