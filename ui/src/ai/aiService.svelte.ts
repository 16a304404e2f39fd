// The assistant's one shared access to text generation: which provider and
// model are chosen, the conversations of the views, and one generation call.
// The Gemini and OpenAI keys stay in the backend; the site's own Workers AI is
// reached through its Worker with the site's access token, which is read for
// each call and never kept, shown or logged.
import { invoke } from "../lib/bridge";
import { LS, lsGet, lsSet } from "../lib/storage";
import { trans } from "../lib/trans.svelte";
import { createAiPrompts } from "./aiPrompts";
import { OFFERED_AI_MODELS } from "../worker/modules/ai.js";

export type AiProvider = "cloudflare" | "gemini" | "chatgpt";
export const AI_PROVIDERS: readonly AiProvider[] = ["cloudflare", "gemini", "chatgpt"];

export interface ChatMessage {
  role: "user" | "assistant";
  text: string;
}

const CF_MODEL_LABELS: Record<string, (t: (key: string) => string) => string> = {
  "@cf/meta/llama-3.1-8b-instruct-fast": (t) => `Llama 3.1 8B (${t("MODEL_STANDARD")})`,
  "@cf/meta/llama-3.3-70b-instruct-fp8-fast": (t) => `Llama 3.3 70B (${t("MODEL_HIGH_PRECISION")})`,
  "@cf/qwen/qwen1.5-14b-chat": () => "Qwen 1.5 14B",
  "@cf/mistral/mistral-7b-instruct-v0.2": () => "Mistral 7B",
};

/** The Workers AI models offered, as the site's Worker accepts them. */
export const CF_MODELS: readonly { value: string; label: (t: (key: string) => string) => string }[] = OFFERED_AI_MODELS.map(
  (value) => ({ value, label: CF_MODEL_LABELS[value] ?? (() => value) }),
);

export const DEFAULT_CF_MODEL = CF_MODELS[0].value;
export const DEFAULT_GEMINI_MODEL = "gemini-1.5-flash";
export const DEFAULT_CHATGPT_MODEL = "gpt-4o-mini";

/** What the service needs of the open site. */
export interface AiSiteHost {
  /** The site's Worker address, "" when none is known. */
  blogUrl(): string;
  siteName(): string;
}

type Fetch = (url: string, init: RequestInit) => Promise<Response>;

function providerOf(value: string | null): AiProvider {
  return AI_PROVIDERS.includes(value as AiProvider) ? (value as AiProvider) : "cloudflare";
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class AiService {
  activeProvider = $state<AiProvider>(providerOf(lsGet(LS.activeAiProvider)));
  availGemini = $state(false);
  availChatgpt = $state(false);
  geminiModelsList = $state<string[]>([]);
  chatgptModelsList = $state<string[]>([]);
  selectedCFModel = $state(lsGet(LS.lastSelectedCfModel) || DEFAULT_CF_MODEL);
  selectedGeminiModelOpt = $state(lsGet(LS.lastSelectedGeminiModel) || DEFAULT_GEMINI_MODEL);
  selectedChatgptModelOpt = $state(lsGet(LS.lastSelectedChatgptModel) || DEFAULT_CHATGPT_MODEL);
  chatHistories = $state<Record<string, ChatMessage[]>>({});
  activeSessionId = $state("general");

  readonly prompts = createAiPrompts(() => trans.lang);
  #host: AiSiteHost;
  #fetch: Fetch;

  constructor(host: AiSiteHost, fetcher: Fetch = (url, init) => fetch(url, init)) {
    this.#host = host;
    this.#fetch = fetcher;
  }

  get activeHistory(): ChatMessage[] {
    return this.chatHistories[this.activeSessionId] ?? [];
  }

  set activeHistory(messages: ChatMessage[]) {
    this.chatHistories[this.activeSessionId] = messages;
  }

  /** Reads which keys are stored, then the two model lists; a failure leaves the values. */
  init = async (): Promise<void> => {
    try {
      const status = await invoke<{ has_gemini?: boolean; has_chatgpt?: boolean }>("load_ai_keys_status_api");
      this.availGemini = !!status?.has_gemini;
      this.availChatgpt = !!status?.has_chatgpt;
    } catch (error) {
      console.error("[AI] Key status not readable:", error);
      return;
    }
    await Promise.all([this.loadGeminiModels(), this.loadChatGPTModels()]);
  };

  loadGeminiModels = async (): Promise<void> => {
    if (!this.availGemini) return;
    const list = await this.#models("get_gemini_models_api", DEFAULT_GEMINI_MODEL);
    this.geminiModelsList = list;
    this.selectedGeminiModelOpt = this.#pick(list, LS.lastSelectedGeminiModel, this.selectedGeminiModelOpt);
  };

  loadChatGPTModels = async (): Promise<void> => {
    if (!this.availChatgpt) return;
    const list = await this.#models("get_chatgpt_models_api", DEFAULT_CHATGPT_MODEL);
    this.chatgptModelsList = list;
    this.selectedChatgptModelOpt = this.#pick(list, LS.lastSelectedChatgptModel, this.selectedChatgptModelOpt);
  };

  async #models(command: string, fallback: string): Promise<string[]> {
    try {
      const list = await invoke<unknown>(command);
      return Array.isArray(list) ? list.map(String) : [fallback];
    } catch (error) {
      console.error("[AI] Model list not readable:", error);
      return [fallback];
    }
  }

  #pick(list: string[], key: string, current: string): string {
    if (list.length === 0) return current;
    const wanted = lsGet(key) || current;
    return list.includes(wanted) ? wanted : list[0];
  }

  setProvider = (name: AiProvider): void => {
    this.activeProvider = name;
    lsSet(LS.activeAiProvider, name);
  };

  setCFModel = (name: string): void => {
    this.selectedCFModel = name;
    lsSet(LS.lastSelectedCfModel, name);
  };

  setGeminiModel = (name: string): void => {
    this.selectedGeminiModelOpt = name;
    lsSet(LS.lastSelectedGeminiModel, name);
  };

  setGPTModel = (name: string): void => {
    this.selectedChatgptModelOpt = name;
    lsSet(LS.lastSelectedChatgptModel, name);
  };

  switchSession = (id: string, clear = true): void => {
    this.activeSessionId = id;
    if (clear || !this.chatHistories[id]) this.chatHistories[id] = [];
  };

  clearSession = (id: string): void => {
    this.chatHistories[id] = [];
  };

  getExcerptSummarizerSystemPrompt = (): string => this.prompts.getExcerptSummarizerSystemPrompt();

  /**
   * One system prompt and one user prompt to the chosen provider; earlier
   * messages are never sent. Rejects with a text that names what failed.
   */
  generateText = async (prompt: string, systemPrompt: string): Promise<string> => {
    if (this.activeProvider === "cloudflare") return this.#generateOnWorker(prompt, systemPrompt);
    const model = this.activeProvider === "gemini" ? this.selectedGeminiModelOpt : this.selectedChatgptModelOpt;
    const text = await invoke<unknown>("generate_theme_via_custom_ai", { model, prompt, systemPrompt });
    return typeof text === "string" ? text : "";
  };

  async #generateOnWorker(prompt: string, systemPrompt: string): Promise<string> {
    const base = this.#host.blogUrl().replace(/\/+$/, "");
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    const token = await this.#siteToken();
    if (token) headers.Authorization = `Bearer ${token}`;
    const body = JSON.stringify({
      messages: [
        { role: "system", content: systemPrompt },
        { role: "user", content: prompt },
      ],
      model: this.selectedCFModel,
    });
    let response: Response;
    try {
      response = await this.#fetch(`${base}/api/ai`, { method: "POST", headers, body });
    } catch (error) {
      throw new Error(trans.t("ALERT_AI_WORKER_UNREACHABLE") + messageOf(error));
    }
    const text = await response.text();
    if (!response.ok) throw new Error(text || `HTTP ${response.status}`);
    let answer: unknown;
    try {
      answer = JSON.parse(text);
    } catch {
      throw new Error(trans.t("ALERT_AI_ANSWER_NOT_READABLE"));
    }
    const value = (answer as { response?: unknown } | null)?.response;
    return typeof value === "string" ? value : "";
  }

  async #siteToken(): Promise<string | null> {
    const projectName = this.#host.siteName();
    if (!projectName) return null;
    try {
      const token = await invoke<string | null>("load_project_api_token_api", { projectName });
      return typeof token === "string" && token !== "" ? token : null;
    } catch {
      return null;
    }
  }
}
