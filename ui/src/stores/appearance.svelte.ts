// The program's look: the frame style and colour scheme of the open site (kept
// per site in local storage) and the colour, button radius and text size of
// the program itself, stored in the system configuration.
import { DEFAULT_FONT_SIZE, DEFAULT_RADIUS, DEFAULT_SCHEME, defaultSchemeFor } from "../lib/appearance";
import { LS, lsGet, lsSet } from "../lib/storage";
import { updateSystemConfig } from "../lib/systemConfig";

export class AppearanceStore {
  #themeColor = $state<string>(DEFAULT_SCHEME);
  #buttonRadius = $state<string>(DEFAULT_RADIUS);
  #fontSize = $state<string>(DEFAULT_FONT_SIZE);
  /** Bumped on every style change so that views reading local storage redraw. */
  styleRevision = $state(0);

  /** `site` answers the open site ("" in the portal); `lang` the language stored beside the look. */
  constructor(private readonly site: () => string, private readonly lang: () => string) {}

  /** Dashboard style of the open site; "wordpress" when none is open. */
  get dashboardStyle(): string {
    void this.styleRevision;
    const site = this.site();
    return (site && lsGet(LS.dashboardStyleFor(site))) || "wordpress";
  }

  setDashboardStyle(style: string): void {
    const site = this.site();
    if (!site) return;
    lsSet(LS.dashboardStyleFor(site), style);
    this.styleRevision += 1;
  }

  /** The open site's scheme for its style, else the style's default; the program's own in the portal. */
  get themeColor(): string {
    void this.styleRevision;
    const style = this.dashboardStyle;
    const site = this.site();
    const stored = site ? lsGet(LS.themeColorFor(style, site)) : null;
    if (stored) return stored;
    if (!site) return this.#themeColor;
    return defaultSchemeFor(style);
  }

  set themeColor(scheme: string) {
    this.#themeColor = scheme;
    const site = this.site();
    if (site) lsSet(LS.themeColorFor(this.dashboardStyle, site), scheme);
    this.styleRevision += 1;
    void this.save();
  }

  get buttonRadius(): string {
    return this.#buttonRadius;
  }

  set buttonRadius(radius: string) {
    this.#buttonRadius = radius;
    void this.save();
  }

  get fontSize(): string {
    return this.#fontSize;
  }

  set fontSize(size: string) {
    this.#fontSize = size;
    void this.save();
  }

  /** Sets the appearance read at start without writing it back. */
  apply(scheme: string, radius: string, fontSize: string): void {
    this.#themeColor = scheme;
    this.#buttonRadius = radius;
    this.#fontSize = fontSize;
  }

  /** Writes the look and the language into the configuration; a failure only reaches the console. */
  save = async (): Promise<void> => {
    try {
      await updateSystemConfig((cfg) => {
        cfg.theme_color = this.#themeColor;
        cfg.button_radius = this.#buttonRadius;
        cfg.font_size = this.#fontSize;
        cfg.lang = this.lang();
      });
    } catch (error) {
      console.error("[Appearance] Failed to save:", error);
    }
  };
}
