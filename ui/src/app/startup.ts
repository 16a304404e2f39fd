// What the root does before the first view: the stored language and
// appearance, or the first start's choice of language.
import { loadSystemConfig, updateSystemConfig } from "../lib/systemConfig";
import {
  DEFAULT_FONT_SIZE, DEFAULT_RADIUS, DEFAULT_SCHEME, isFontSize, isRadius, isScheme,
} from "../lib/appearance";
import type { Trans } from "../lib/trans.svelte";
import type { CmsStore } from "../stores/cms.svelte";

/** Applies the stored language and appearance; false when no language was stored yet or the configuration is unreadable. */
export async function applyStoredConfiguration(trans: Trans, cms: CmsStore): Promise<boolean> {
  try {
    const cfg = await loadSystemConfig();
    if (!cfg || typeof cfg.lang !== "string" || cfg.lang === "") return false;
    trans.lang = cfg.lang;
    trans.applyTheme(cfg.lang);
    cms.appearance.apply(
      isScheme(cfg.theme_color) ? cfg.theme_color : DEFAULT_SCHEME,
      isRadius(cfg.button_radius) ? cfg.button_radius : DEFAULT_RADIUS,
      isFontSize(cfg.font_size) ? cfg.font_size : DEFAULT_FONT_SIZE,
    );
    return true;
  } catch (error) {
    console.error("[Start] Configuration not readable:", error);
    return false;
  }
}

/** Stores the first start's language with the default appearance, then applies both. Rejects with the failure. */
export async function chooseFirstLanguage(trans: Trans, cms: CmsStore, lang: "ja" | "en"): Promise<void> {
  await updateSystemConfig((cfg) => void Object.assign(cfg, { lang, theme_color: DEFAULT_SCHEME, button_radius: DEFAULT_RADIUS, font_size: DEFAULT_FONT_SIZE }));
  trans.lang = lang;
  trans.applyTheme(lang);
  cms.appearance.apply(DEFAULT_SCHEME, DEFAULT_RADIUS, DEFAULT_FONT_SIZE);
}
