// The AI workspace's state and work: it writes, asks for, pastes, previews,
// saves and deletes custom themes, layout blocks and article blocks, and
// drafts article bodies. The three kinds of stored asset differ only in the
// commands behind them, which one table names.
import { hostSlot } from "../../lib/hostSlot";
import { openOrLog } from "../../commands/browser";
import {
  addBlockPreset, blockPresets, deleteBlockPreset, deleteCustomBlock, editorLayoutBlocks, saveCustomBlock,
} from "../../commands/blocks";
import { updateProjectLayout } from "../../commands/projects";
import { deleteCustomTemplate, listCustomTemplates, loadTemplateFile, saveCustomTemplate } from "../../commands/themes";
import { defaultLayout } from "../../lib/defaults";
import type { Trans } from "../../lib/trans.svelte";
import type { BlogData, LayoutConfig } from "../../lib/types";
import { makeSiteEnv } from "../../site/env";
import { deepCopy } from "../../layout/layoutOps";
import { resolvePreviewSrc } from "../../editor/previewAddresses";
import type { PresetRow } from "../../editor/presets";
import { readBlockName } from "../../site/templateHeaders";
import { AI_REPORT_URL, aiService } from "../../ai/assistant.svelte";
import { surveyHeader, type SurveyAnswers } from "../../ai/survey";
import { themePreviewDocument, withDarkClass } from "../../ai/themePreview";
import { refreshedSiteData } from "../../preview/previewBuilders";
import {
  columnCountOf, contentTypeOf, isStandardLayoutBlock, layoutBlockRefusal, presetIdFor, splitPastedAnswer, readAnswer, STANDARD_THEME_ID,
  storedBlockId, themeRefusal, withBlockHeaders, withPresetId, type ContentType, type Refusal,
} from "../../ai/workspaceRules";
import type { CmsStore } from "../../stores/cms.svelte";

export interface LayoutBlockRow { id: string; name?: string; html?: string; group?: string; allowed_area?: string }

/** What the workspace uses of the open site. */
export interface AiWorkspaceHost {
  readonly site: string;
  readonly siteData: BlogData;
  readonly templatesCache: Record<string, string>;
  /** The dashboard's list of custom themes, read again after a theme is saved or deleted. */
  set templatesList(list: string[]);
  /** What the preview builders read to draw a page of the open site. */
  readonly previewSource: CmsStore;
}

export const aiWorkspaceSlot = hostSlot<AiWorkspaceHost>("AI workspace");

/** The window's callbacks to the view that opened it. */
export interface WorkspaceOwner {
  applied(text: string): void;
  closed(): void;
}

/** One kind of stored asset: its list, one entry's text, its save and its deletion. */
export interface AssetKind<Row, Entry> {
  list(site: string): Promise<Row[]>;
  /** The entry's stored text; null when there is none to show. */
  load(site: string, id: string, rows: Row[]): Promise<string | null>;
  save(site: string, entry: Entry): Promise<void>;
  remove(site: string, id: string): Promise<void>;
}

export interface LayoutBlockEntry { id: string; name: string; html: string; group: string; allowedArea: string }
export interface PresetEntry { id: string; label: string; html: string }
export interface ThemeEntry { id: string; html: string }

const rowsOf = <T>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

async function templateText(file: string): Promise<string | null> {
  try {
    return await loadTemplateFile(file);
  } catch (error) {
    console.error("[Workspace] Template not loaded:", file, error);
    return null;
  }
}

/** The commands behind each kind of stored asset. */
export const ASSET_KINDS: {
  layout_block: AssetKind<LayoutBlockRow, LayoutBlockEntry>;
  article_block: AssetKind<PresetRow, PresetEntry>;
  theme: AssetKind<string, ThemeEntry>;
} = {
  layout_block: {
    list: async () => rowsOf<LayoutBlockRow>(await editorLayoutBlocks()),
    load: (_site, id) => templateText(`${storedBlockId(id)}.html`),
    save: (_site, block) => saveCustomBlock({ blockId: block.id, name: block.name, html: block.html, blockGroup: block.group, allowedArea: block.allowedArea }),
    remove: (_site, id) => deleteCustomBlock(storedBlockId(id)),
  },
  article_block: {
    list: async (site) => rowsOf<PresetRow>(await blockPresets(site)),
    load: async (_site, id, rows) => rows.find((row) => row.id === id)?.html ?? null,
    save: (_site, preset) => addBlockPreset(preset.id, preset.label, preset.html),
    remove: (site, id) => deleteBlockPreset(site, id),
  },
  theme: {
    list: async () => rowsOf<unknown>(await listCustomTemplates()).map(String),
    load: (_site, id) => templateText(`${id}.html`),
    save: (_site, theme) => saveCustomTemplate(theme.id, theme.html),
    remove: (_site, id) => deleteCustomTemplate(id),
  },
};

export const WORKSPACE_TABS: { type: ContentType; label: string }[] = [
  { type: "article", label: "LABEL_AI_CREATE_ARTICLE" },
  { type: "article_block", label: "LABEL_AI_CREATE_ARTICLE_BLOCK" },
  { type: "theme", label: "LABEL_AI_CREATE_THEME" },
  { type: "layout_block", label: "LABEL_AI_CREATE_LAYOUT_BLOCK" },
];
export const BLOCK_GROUPS = ["design", "menu", "recent", "form", "database"];
export const ALLOWED_AREAS = ["any", "body", "header", "footer"];

export class AiWorkspaceState {
  type = $state<ContentType>("article");
  leftView = $state<"code" | "preview">("code");
  rightTab = $state<"chat" | "external">("chat");
  text = $state("");
  parsedLayout = $state<Record<string, unknown> | null>(null);
  request = $state("");
  busy = $state(false);
  errorText = $state("");
  nickname = $state("");
  blockId = $state("");
  group = $state("design");
  allowedArea = $state("any");
  themeId = $state("");
  presets = $state<PresetRow[]>([]);
  themes = $state<string[]>([]);
  layoutBlocks = $state<LayoutBlockRow[]>([]);
  selectedLayoutBlock = $state("");
  selectedPreset = $state("");
  selectedTheme = $state("");
  dark = $state(false);
  target = $state(0);
  previewPage = $state("");
  shownPage = $state("");

  // The site's articles with their bodies (the store holds only their index),
  // read once an opening, not on every edit of the theme text.
  #siteData: Promise<BlogData> | null = null;

  constructor(
    private readonly host: AiWorkspaceHost,
    private readonly trans: Trans,
    private readonly toast: { show(text: string): void },
    private readonly owner: WorkspaceOwner,
  ) {}

  get site(): string {
    return this.host.site;
  }

  get sessionId(): string {
    return `unified_ai_${this.type}_create_${this.site}`;
  }

  /** The target 0 shows the article with id 0 (the home page of a new site). */
  get firstArticle() {
    const articles = this.host.siteData.articles ?? [];
    return articles.find((article) => article.id === 0) ?? articles[0] ?? null;
  }

  get heading(): string {
    const t = this.trans.t;
    if (this.type === "theme") return this.text === "" ? t("LABEL_AI_CREATE_THEME_TITLE") : t("LABEL_AI_CREATE_THEME");
    if (this.type === "layout_block") return t("LABEL_AI_CREATE_LAYOUT_BLOCK");
    if (this.type === "article_block") return t("LABEL_AI_CREATE_ARTICLE_BLOCK");
    return t("LABEL_AI_CREATE_ARTICLE");
  }

  get showChat(): boolean {
    return this.type === "article" || this.rightTab === "chat";
  }

  get showSurvey(): boolean {
    return this.type === "theme" && this.text === "";
  }

  #clearFields(): void {
    this.text = "";
    this.parsedLayout = null;
    this.request = "";
    this.errorText = "";
    this.nickname = "";
    this.blockId = "";
    this.group = "design";
    this.allowedArea = "any";
    this.themeId = "";
    this.selectedLayoutBlock = "";
    this.selectedPreset = "";
    this.selectedTheme = "";
    this.previewPage = "";
    this.shownPage = "";
    this.leftView = "code";
  }

  open = async (contentType: string, initialText: string): Promise<void> => {
    this.#siteData = null;
    void aiService.init();
    this.type = contentTypeOf(contentType);
    this.#clearFields();
    if (this.type === "article") this.text = initialText;
    aiService.switchSession(this.sessionId, true);
    await this.loadLists();
  };

  close = (): void => {
    this.#clearFields();
    this.presets = [];
    this.themes = [];
    this.layoutBlocks = [];
    this.owner.closed();
  };

  switchType = (next: ContentType): void => {
    if (next === this.type) return;
    this.type = next;
    this.#clearFields();
    aiService.switchSession(this.sessionId, true);
  };

  async #listOf<Row>(kind: AssetKind<Row, unknown>, what: string): Promise<Row[]> {
    try {
      return await kind.list(this.site);
    } catch (error) {
      console.error("[Workspace] List not loaded:", what, error);
      return [];
    }
  }

  loadLists = async (): Promise<void> => {
    const [presets, themes, layoutBlocks] = await Promise.all([
      this.#listOf(ASSET_KINDS.article_block, "article blocks"),
      this.#listOf(ASSET_KINDS.theme, "themes"),
      this.#listOf(ASSET_KINDS.layout_block, "layout blocks"),
    ]);
    this.presets = presets;
    this.themes = themes;
    this.layoutBlocks = layoutBlocks;
  };

  async #reloadTemplatesList(): Promise<void> {
    try {
      this.host.templatesList = (await listCustomTemplates()) ?? [STANDARD_THEME_ID];
    } catch (error) {
      console.error("[Workspace] Theme list not reloaded:", error);
    }
  }

  async #sampleFor(file: string): Promise<string> {
    return this.host.templatesCache[file] ?? (await templateText(file)) ?? "";
  }

  #siteLayout(): LayoutConfig {
    return (this.host.siteData.layout ?? defaultLayout) as LayoutConfig;
  }

  #layoutJson(): string {
    return JSON.stringify(this.#siteLayout(), null, 2);
  }

  #refuse(refusal: Refusal): void {
    alert(this.trans.t(refusal.key, refusal.values));
  }

  // ---- Preview (themes) ----

  buildPreview = async (): Promise<void> => {
    if (this.type !== "theme") return;
    const columns = columnCountOf(this.parsedLayout) ?? columnCountOf(this.host.siteData.layout) ?? 2;
    try {
      this.#siteData ??= refreshedSiteData(this.host.previewSource);
      const articles = (await this.#siteData).articles;
      this.previewPage = await themePreviewDocument({
        siteData: { ...this.host.siteData, articles },
        templates: this.host.templatesCache,
        themeId: this.#siteLayout().custom_theme || STANDARD_THEME_ID,
        themeText: this.text,
        columnCount: columns,
        articleId: this.target,
        env: makeSiteEnv({ lang: this.trans.lang, t: this.trans.t, resolvePreviewSrc, getBlockPresets: (name) => blockPresets(name) as Promise<unknown[]> }),
      });
      this.shownPage = withDarkClass(this.previewPage, this.dark);
    } catch (error) {
      console.error("[Workspace] Theme preview failed:", error);
    }
  };

  setDark = (next: boolean): void => {
    this.dark = next;
    setTimeout(() => (this.shownPage = withDarkClass(this.previewPage, this.dark)), 50);
  };

  // ---- Paste ----

  /**
   * Only a paste or a drop brings a whole answer; while a person types, a
   * half-written object after the page must not be cut away.
   */
  onCodeInput = (event: Event): void => {
    const kind = (event as InputEvent).inputType;
    if (kind !== "insertFromPaste" && kind !== "insertFromDrop") return;
    const pasted = splitPastedAnswer(this.text);
    if (!pasted) return;
    this.text = pasted.page;
    this.parsedLayout = pasted.layout;
    if (this.type === "theme") void this.buildPreview();
    this.toast.show(this.trans.t("TOAST_AI_PATCH_APPLIED"));
  };

  // ---- Choosing from the lists ----

  chooseLayoutBlock = async (id: string): Promise<void> => {
    this.selectedLayoutBlock = id;
    if (!id) return;
    const found = await ASSET_KINDS.layout_block.load(this.site, id, this.layoutBlocks);
    if (found === null) return;
    this.text = found;
    this.blockId = id;
    this.nickname = readBlockName(found, id);
    const row = this.layoutBlocks.find((b) => b.id === id);
    if (row?.group && BLOCK_GROUPS.includes(row.group)) this.group = row.group;
    if (row?.allowed_area && ALLOWED_AREAS.includes(row.allowed_area)) this.allowedArea = row.allowed_area;
  };

  choosePreset = (id: string): void => {
    this.selectedPreset = id;
    const row = this.presets.find((p) => p.id === id);
    if (!row) return;
    this.text = row.html ?? "";
    this.nickname = row.name || row.id;
  };

  chooseTheme = async (id: string): Promise<void> => {
    this.selectedTheme = id;
    if (!id) return;
    const found = await ASSET_KINDS.theme.load(this.site, id, this.themes);
    if (found === null) return;
    this.text = found;
    this.themeId = id;
    await this.buildPreview();
  };

  // ---- Saving ----

  /** Runs a save; a failure is said and keeps the window open. */
  async #saved(save: () => Promise<void>): Promise<boolean> {
    try {
      await save();
      return true;
    } catch (error) {
      alert(this.trans.t("ALERT_SAVE_FAILED") + String(error));
      return false;
    }
  }

  saveLayoutBlock = async (): Promise<void> => {
    const refusal = layoutBlockRefusal({ text: this.text, blockId: this.blockId, nickname: this.nickname }, this.layoutBlocks.map((b) => b.id));
    if (refusal) return this.#refuse(refusal);
    const id = this.blockId.trim();
    const name = this.nickname.trim();
    const group = this.group;
    const allowedArea = this.allowedArea;
    const html = withBlockHeaders(this.text.trim(), [["BLOCK_NAME:", name], ["BLOCK_GROUP:", group], ["ALLOWED_AREA:", allowedArea]]);
    if (!(await this.#saved(() => ASSET_KINDS.layout_block.save(this.site, { id, name, html, group, allowedArea })))) return;
    this.toast.show(this.trans.t("TOAST_BLOCK_CREATED_SUCCESS", { id }));
    this.#finish();
  };

  saveArticleBlock = async (): Promise<void> => {
    if (this.text.trim() === "") return this.#refuse({ key: "ALERT_INPUT_HTML_REQUIRED" });
    if (this.nickname.trim() === "") return this.#refuse({ key: "ALERT_INPUT_ALL" });
    const label = this.nickname;
    const id = presetIdFor(label, this.presets.map((p) => p.id), Date.now());
    if (!(await this.#saved(() => ASSET_KINDS.article_block.save(this.site, { id, label, html: withPresetId(this.text, id) })))) return;
    this.toast.show(this.trans.t("TOAST_BLOCK_CREATED_SUCCESS", { id: label }));
    this.#finish();
  };

  saveTheme = async (): Promise<void> => {
    const refusal = themeRefusal(this.text, this.themeId, this.themes);
    if (refusal) return this.#refuse(refusal);
    const id = this.themeId.trim();
    if (!(await this.#saved(() => ASSET_KINDS.theme.save(this.site, { id, html: this.text })))) return;
    if (this.parsedLayout) {
      // An AI's layout names rows and columns; laid over the site layout it
      // keeps the block settings and fields the answer left out.
      const layout = { ...deepCopy(this.#siteLayout()), ...this.parsedLayout } as LayoutConfig;
      this.host.siteData.layout = layout;
      try {
        await updateProjectLayout(this.site, JSON.stringify(layout));
      } catch (error) {
        console.error("[Workspace] The suggested layout was not stored:", error);
      }
    }
    await this.#reloadTemplatesList();
    this.toast.show(this.trans.t("TOAST_THEME_GENERATOR_SUCCESS", { id }));
    this.#finish();
  };

  applyArticle = (): void => {
    if (this.text.trim() === "") return this.#refuse({ key: "ALERT_INPUT_HTML_REQUIRED" });
    this.#finish();
  };

  #finish(): void {
    const applied = this.type === "article" ? this.text.trim() : this.text;
    aiService.clearSession(this.sessionId);
    this.owner.applied(applied);
    this.close();
  }

  // ---- Deleting ----

  /** Asks, then runs the deletion; a failure is said and leaves everything as it was. */
  async #removeChosen(question: string, remove: () => Promise<void>, done: string): Promise<boolean> {
    if (!confirm(question)) return false;
    try {
      await remove();
    } catch (error) {
      alert(this.trans.t("ALERT_SAVE_FAILED") + String(error));
      return false;
    }
    this.text = "";
    this.toast.show(this.trans.t(done));
    return true;
  }

  deleteLayoutBlock = async (): Promise<void> => {
    const t = this.trans.t;
    const id = this.selectedLayoutBlock;
    if (isStandardLayoutBlock(id)) return alert(t("ALERT_STANDARD_BLOCK_DELETE_PROHIBITED"));
    const removed = await this.#removeChosen(t("CONFIRM_DELETE_LAYOUT_BLOCK", { id }), () => ASSET_KINDS.layout_block.remove(this.site, id), "TOAST_LAYOUT_BLOCK_DELETED");
    if (!removed) return;
    this.selectedLayoutBlock = "";
    await this.loadLists();
  };

  deleteArticleBlock = async (): Promise<void> => {
    const t = this.trans.t;
    const id = this.selectedPreset;
    const removed = await this.#removeChosen(t("CONFIRM_DELETE_ARTICLE_BLOCK", { id }), () => ASSET_KINDS.article_block.remove(this.site, id), "TOAST_ARTICLE_BLOCK_DELETED");
    if (!removed) return;
    this.selectedPreset = "";
    await this.loadLists();
  };

  deleteTheme = async (): Promise<void> => {
    const t = this.trans.t;
    const id = this.selectedTheme;
    if (id === STANDARD_THEME_ID) return alert(t("ALERT_DELETE_DEFAULT"));
    const removed = await this.#removeChosen(t("CONFIRM_DELETE_THEME", { id }), () => ASSET_KINDS.theme.remove(this.site, id), "TOAST_THEME_DELETED");
    if (!removed) return;
    this.selectedTheme = "";
    this.previewPage = "";
    this.shownPage = "";
    await this.#reloadTemplatesList();
    await this.loadLists();
  };

  // ---- Asking an AI ----

  async #userPromptFor(requestText: string): Promise<[string, string]> {
    const p = aiService.prompts;
    const ask = `\n\nUser Request: ${requestText}`;
    if (this.type === "article") return [p.getArticleWriterSystemPrompt(), requestText];
    if (this.type === "theme") {
      const sample = this.text || (await this.#sampleFor(`${STANDARD_THEME_ID}.html`));
      return [p.getThemeChatSystemPrompt(), p.getExternalAiThemePrompt(sample, this.trans.lang, this.#layoutJson()) + ask];
    }
    if (this.type === "layout_block") {
      const sample = this.text || (await this.#sampleFor("profile.html"));
      return [p.getThemeChatSystemPrompt(), this.#blockInstructions(sample) + ask];
    }
    const sample = this.text || (await this.#sampleFor("textbox.html"));
    return [p.getThemeChatSystemPrompt(), p.getArticleBlockCreatorInstructions(sample) + ask];
  }

  #blockInstructions(sample: string): string {
    const themeText = this.#siteLayout().custom_template_html ?? "";
    return aiService.prompts.getBlockCreatorInstructions(sample).replace("{{TEMPLATE_HTML}}", () => themeText);
  }

  async #ask(system: string, prompt: string): Promise<string | null> {
    if (this.busy) return null;
    this.busy = true;
    this.errorText = "";
    try {
      aiService.switchSession(this.sessionId, false);
      return await aiService.generateText(prompt, system);
    } catch (error) {
      this.errorText = "❌ " + this.trans.t("ALERT_AI_GENERATE_FAILED") + (error instanceof Error ? error.message : String(error));
      return null;
    } finally {
      this.busy = false;
    }
  }

  /** Takes an answer into the window; answers whether it was taken. */
  async #take(answer: string, layoutToo: boolean): Promise<boolean> {
    const t = this.trans.t;
    const outcome = readAnswer(this.type, answer);
    if (outcome.kind === "refused") {
      this.errorText = "❌ " + t("ALERT_AI_GENERATE_FAILED") + t(outcome.refusal.key, outcome.refusal.values);
      return false;
    }
    if (outcome.kind === "unchanged") return false;
    this.text = outcome.text;
    if (layoutToo && outcome.layout) this.parsedLayout = outcome.layout;
    if (this.type === "theme") await this.buildPreview();
    if (outcome.toast) this.toast.show(t(outcome.toast));
    return true;
  }

  generate = async (): Promise<void> => {
    const requestText = this.request.trim();
    if (requestText === "" || this.busy) return;
    const [system, prompt] = await this.#userPromptFor(requestText);
    const answer = await this.#ask(system, prompt);
    if (answer === null) return;
    if (await this.#take(answer, true)) {
      this.request = "";
      aiService.switchSession(this.sessionId, true);
    }
  };

  startSurvey = async (_mode: string, answers: SurveyAnswers): Promise<void> => {
    const p = aiService.prompts;
    const sample = await this.#sampleFor(`${STANDARD_THEME_ID}.html`);
    const prompt = surveyHeader(answers, this.trans.t) + "\n" + p.getExternalAiThemePrompt(sample, this.trans.lang, this.#layoutJson());
    const answer = await this.#ask(p.getThemeChatSystemPrompt(), prompt);
    if (answer !== null) await this.#take(answer, false);
  };

  // ---- Outside AI ----

  copyPrompt = async (withLayout = false): Promise<void> => {
    const p = aiService.prompts;
    let prompt: string;
    if (this.type === "layout_block") {
      const chosen = this.selectedLayoutBlock ? `${storedBlockId(this.selectedLayoutBlock)}.html` : "profile.html";
      prompt = this.#blockInstructions(this.text || (await this.#sampleFor(chosen)));
    } else if (this.type === "article_block") {
      const chosen = this.presets.find((row) => row.id === this.selectedPreset)?.html;
      prompt = p.getArticleBlockCreatorInstructions(this.text || chosen || (await this.#sampleFor("textbox.html")));
    } else {
      const reference = this.text || (await this.#sampleFor(`${this.selectedTheme || STANDARD_THEME_ID}.html`));
      const brief = withLayout ? p.getExternalAiThemeAndLayoutPrompt : p.getExternalAiThemePrompt;
      prompt = brief(reference, this.trans.lang, this.#layoutJson());
    }
    try {
      await navigator.clipboard.writeText(prompt);
      this.toast.show(this.trans.t("TOAST_EXTERNAL_AI_PROMPT_COPIED"));
    } catch {
      alert(this.trans.t("ALERT_COPY_FAILED"));
    }
  };

  report = (): void => {
    openOrLog(AI_REPORT_URL, "[Workspace]");
  };
}
