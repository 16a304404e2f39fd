// Value rules of the site settings panels. Free of the DOM and the bridge.

export const SETTINGS_SUB_TABS = ["site_meta", "adsense_config", "domain_config", "ai_config", "system_status"] as const;
export type SettingsSubTab = (typeof SETTINGS_SUB_TABS)[number];

export function settingsSubTab(stored: string | null): SettingsSubTab {
  return (SETTINGS_SUB_TABS as readonly string[]).includes(stored ?? "") ? (stored as SettingsSubTab) : "site_meta";
}

export const IMAGE_FORMATS = ["webp", "jpg", "avif"] as const;
export const AREA_LIMIT_KEYS = ["LIMIT_AREA_LARGE", "LIMIT_AREA_MEDIUM", "LIMIT_AREA_SMALL"] as const;
export const IMAGE_FORMAT_KEY = "IMAGE_OPTIMIZATION_FORMAT";
export const AREA_LIMIT_DEFAULTS: Record<(typeof AREA_LIMIT_KEYS)[number], string> = {
  LIMIT_AREA_LARGE: "960000",
  LIMIT_AREA_MEDIUM: "393216",
  LIMIT_AREA_SMALL: "86400",
};
/** The smallest area a size variant may be limited to; less would give unusable images. */
export const MIN_AREA_LIMIT = 1000;

export interface ImageOptimisation { format: string; limits: Record<(typeof AREA_LIMIT_KEYS)[number], string> }

/** The stored settings, an absent or empty value taking its default. */
export function readImageOptimisation(custom: Record<string, string> | undefined): ImageOptimisation {
  const value = (key: string, fallback: string) => {
    const v = custom?.[key];
    return v === undefined || v === null || String(v) === "" ? fallback : String(v);
  };
  const format = value(IMAGE_FORMAT_KEY, "webp");
  return {
    format: (IMAGE_FORMATS as readonly string[]).includes(format) ? format : "webp",
    limits: {
      LIMIT_AREA_LARGE: value("LIMIT_AREA_LARGE", AREA_LIMIT_DEFAULTS.LIMIT_AREA_LARGE),
      LIMIT_AREA_MEDIUM: value("LIMIT_AREA_MEDIUM", AREA_LIMIT_DEFAULTS.LIMIT_AREA_MEDIUM),
      LIMIT_AREA_SMALL: value("LIMIT_AREA_SMALL", AREA_LIMIT_DEFAULTS.LIMIT_AREA_SMALL),
    },
  };
}

/**
 * A limit field as a whole number of pixels, or null when it is empty, not a
 * whole number or below the minimum: an empty field must not be stored as 0,
 * which would leave every variant without a size.
 */
export function areaLimitOf(field: string | number): number | null {
  const text = String(field).trim();
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) && n >= MIN_AREA_LIMIT ? n : null;
}

/** The placeholder a stored key is shown as; the key itself never reaches the page. */
export const STORED_KEY_MASK = "********";

/** What a key field sends: null keeps the stored key, "" deletes it, else the trimmed key. */
export function aiKeyArgument(field: string): string | null {
  return field === STORED_KEY_MASK ? null : field.trim();
}

export function aiKeyField(stored: boolean): string {
  return stored ? STORED_KEY_MASK : "";
}
