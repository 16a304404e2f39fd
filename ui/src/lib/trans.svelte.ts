// The language object: current language, text lookup and the page marks.
import { updateSystemConfig } from "./systemConfig";
import { translations, textOf, tableFor, type TextTable } from "./i18n/catalogue";
import { fill, type TextValues } from "./i18n/format";

declare global {
  interface Window {
    trans?: Trans;
    trans_t?: TextTable;
  }
}

export class Trans {
  lang = $state<string>("en");
  readonly translations = translations;

  /** Text of `key` in the current language, placeholders filled when values are given. */
  t = (key: string, values?: TextValues): string => {
    const text = textOf(this.lang, key);
    return values ? fill(text, values) : text;
  };

  /** Marks the page with the language class and publishes the table. */
  applyTheme = (lang: string): void => {
    if (typeof document !== "undefined") {
      const root = document.documentElement;
      root.classList.remove("theme-jp", "theme-en");
      root.classList.add(lang === "ja" ? "theme-jp" : "theme-en");
      root.lang = lang === "ja" ? "ja" : "en";
    }
    if (typeof window !== "undefined") window.trans_t = tableFor(lang);
  };

  setLanguage = async (lang: string): Promise<void> => {
    this.lang = lang;
    this.applyTheme(lang);
    await this.saveLangToConfig(lang);
  };

  /** Stores the language in the system configuration; a failure only reaches the console. */
  saveLangToConfig = async (lang: string): Promise<void> => {
    try {
      await updateSystemConfig((cfg) => void (cfg.lang = lang));
    } catch (error) {
      console.error("[Lang] Failed to save the language:", error);
    }
  };
}

export const trans = new Trans();
if (typeof window !== "undefined") window.trans = trans;
