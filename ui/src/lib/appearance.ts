// Colour schemes, corner radii, text sizes and the style variables of the
// dashboard container. Pure: no DOM, so Node tests read the same tables.

export type SchemeName = "wordpress" | "green" | "orange" | "sky" | "simple";
export type RadiusName = "sharp" | "soft" | "round";
export type FontSizeName = "normal" | "large" | "huge";
export type DashboardStyle = "wordpress" | "blog" | "dark" | string;

export interface Scheme {
  primary: string;
  hover: string;
  background_solid: string;
  card_solid: string;
  border_color: string;
  sidebar_bg: string;
  sidebar_text: string;
  sidebar_active: string;
}

export const DEFAULT_SCHEME: SchemeName = "wordpress";
export const DEFAULT_RADIUS: RadiusName = "soft";
export const DEFAULT_FONT_SIZE: FontSizeName = "normal";

export const colorSchemes: Readonly<Record<SchemeName, Scheme>> = {
  wordpress: { primary: "#2271b1", hover: "#135e96", background_solid: "#f0f6fa", card_solid: "#ffffff", border_color: "#c3c4c7", sidebar_bg: "#1d2327", sidebar_text: "#f0f0f1", sidebar_active: "#2271b1" },
  green: { primary: "#16a34a", hover: "#15803d", background_solid: "#f0fdf4", card_solid: "#ffffff", border_color: "#cbd5e1", sidebar_bg: "#14532d", sidebar_text: "#f0fdf4", sidebar_active: "#16a34a" },
  orange: { primary: "#ea580c", hover: "#c2410c", background_solid: "#fff7ed", card_solid: "#ffffff", border_color: "#cbd5e1", sidebar_bg: "#7c2d12", sidebar_text: "#fff7ed", sidebar_active: "#ea580c" },
  sky: { primary: "#0ea5e9", hover: "#0284c7", background_solid: "#f0f9ff", card_solid: "#ffffff", border_color: "#bae6fd", sidebar_bg: "#0c4a6e", sidebar_text: "#f0f9ff", sidebar_active: "#0ea5e9" },
  simple: { primary: "#475569", hover: "#334155", background_solid: "#f8fafc", card_solid: "#ffffff", border_color: "#cbd5e1", sidebar_bg: "#1e293b", sidebar_text: "#f1f5f9", sidebar_active: "#475569" },
};

/** Page colours of the "blog" dashboard style, by scheme. */
export const blogPageColors: Readonly<Record<string, { bg: string; card: string; border: string; text: string }>> = {
  green: { bg: "#f0fdf4", card: "#ffffff", border: "#cbd5e1", text: "#14532d" },
  orange: { bg: "#fff7ed", card: "#ffffff", border: "#cbd5e1", text: "#7c2d12" },
  sky: { bg: "#f0f9ff", card: "#ffffff", border: "#cbd5e1", text: "#0369a1" },
  wordpress: { bg: "#f0f6fa", card: "#ffffff", border: "#c3c4c7", text: "#135e96" },
  simple: { bg: "#f8fafc", card: "#ffffff", border: "#cbd5e1", text: "#334155" },
};

export const radii: Readonly<Record<RadiusName, string>> = { sharp: "0px", soft: "6px", round: "24px" };
export const fontSizes: Readonly<Record<FontSizeName, number>> = { normal: 100, large: 110, huge: 120 };

/** Frame variables of the blog and dark dashboard styles, by scheme. */
export const blogFrameColors: Readonly<Record<string, { primary: string; hover: string; soft: string }>> = {
  blue: { primary: "#60a5fa", hover: "#3b82f6", soft: "#eff6ff" },
  green: { primary: "#10b981", hover: "#059669", soft: "#f0fdf4" },
  orange: { primary: "#fb923c", hover: "#f97316", soft: "#fff7ed" },
  dark: { primary: "#64748b", hover: "#475569", soft: "#f8fafc" },
  sky: { primary: "#38bdf8", hover: "#0284c7", soft: "#f0f9ff" },
  wordpress: { primary: "#60a5fa", hover: "#2271b1", soft: "#f0f6fa" },
  simple: { primary: "#64748b", hover: "#475569", soft: "#f1f5f9" },
};
export const darkFrameColors: Readonly<Record<string, { primary: string; hover: string; soft: string; inverse: string }>> = {
  green: { primary: "#34d399", hover: "#059669", soft: "#064e3b", inverse: "#064e3b" },
  orange: { primary: "#fb923c", hover: "#ea580c", soft: "#4c1d95", inverse: "#ffffff" },
  sky: { primary: "#38bdf8", hover: "#0284c7", soft: "#0c4a6e", inverse: "#0f172a" },
  wordpress: { primary: "#38bdf8", hover: "#0284c7", soft: "#0f172a", inverse: "#0f172a" },
  simple: { primary: "#cbd5e1", hover: "#f1f5f9", soft: "#1e293b", inverse: "#0f172a" },
};

/** The scheme a style paints with until another is chosen for it. */
export function defaultSchemeFor(style: string): SchemeName {
  return style === "blog" ? "green" : "wordpress";
}

export function isScheme(value: unknown): value is SchemeName {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(colorSchemes, value);
}
export function isRadius(value: unknown): value is RadiusName {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(radii, value);
}
export function isFontSize(value: unknown): value is FontSizeName {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(fontSizes, value);
}

/** "#2271b1", 0.5 → "rgba(34, 113, 177, 0.5)". */
export function withAlpha(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) return hex;
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => parseInt(h, 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

/** Base text size in per cent: the size's percentage times 1.1, rounded. */
export function baseFontPercent(size: string): number {
  return Math.round((fontSizes[isFontSize(size) ? size : DEFAULT_FONT_SIZE]) * 1.1);
}

export interface AppearanceInput {
  scheme: string;
  radius: string;
  fontSize: string;
  /** Dashboard style of the open site; "wordpress" when no site is open. */
  style: DashboardStyle;
  siteOpen: boolean;
  sidebarHidden: boolean;
}

/** The style variables that the root sets on the dashboard container. */
export function containerVariables(input: AppearanceInput): Record<string, string> {
  const schemeName = isScheme(input.scheme) ? input.scheme : DEFAULT_SCHEME;
  const scheme = colorSchemes[schemeName];
  const blog = input.style === "blog";
  const dark = input.style === "dark";
  const vars: Record<string, string> = {
    "--pico-primary": scheme.primary,
    "--pico-primary-background": scheme.primary,
    "--pico-primary-underline": withAlpha(scheme.primary, 0.5),
    "--pico-primary-hover": scheme.hover,
    "--pico-primary-hover-background": scheme.hover,
    "--pico-primary-focus": withAlpha(scheme.primary, 0.25),
    "--pico-primary-inverse": "#ffffff",
    "--pico-border-radius": radii[isRadius(input.radius) ? input.radius : DEFAULT_RADIUS],
    "--app-base-font-size": `${baseFontPercent(input.fontSize)}%`,
    "--app-h6-size": blog ? "1.15rem" : "0.85rem",
    "--app-label-size": blog ? "0.95rem" : "0.75rem",
    "--app-input-size": blog ? "1.0rem" : "0.8rem",
    "--app-border-color-strong": blog ? "#c8bcb0" : "#94a3b8",
  };
  if (dark) {
    Object.assign(vars, { "--pico-background-color": "#0f172a", "--pico-card-sectioning-background-color": "#1e293b", "--pico-border-color": "#334155", "--pico-color": "#f1f5f9" });
  } else if (blog) {
    const page = blogPageColors[schemeName] ?? { bg: "#f0fdf4", card: "#ffffff", border: "#dcfce7", text: "#14532d" };
    Object.assign(vars, { "--pico-background-color": page.bg, "--pico-card-sectioning-background-color": page.card, "--pico-border-color": page.border, "--pico-color": page.text });
  } else {
    Object.assign(vars, {
      "--pico-background-color": scheme.background_solid || "#ffffff",
      "--pico-card-sectioning-background-color": scheme.card_solid || "#ffffff",
      "--pico-border-color": scheme.border_color || "#cbd5e1",
      "--pico-color": "inherit",
    });
  }
  // The open tab is marked in the colour the frame's buttons have, which is
  // the colour the display settings name for the style.
  if (dark) {
    const accent = darkFrameColors[schemeName] ?? darkFrameColors.wordpress;
    Object.assign(vars, { "--wp-sidebar-bg": "#0f172a", "--wp-sidebar-text": "#94a3b8", "--wp-sidebar-active": accent.primary, "--wp-sidebar-active-text": accent.inverse });
  } else {
    Object.assign(vars, { "--wp-sidebar-bg": scheme.sidebar_bg, "--wp-sidebar-text": scheme.sidebar_text, "--wp-sidebar-active": scheme.sidebar_active, "--wp-sidebar-active-text": "#ffffff" });
  }
  vars["--sidebar-offset"] = !input.siteOpen || input.sidebarHidden ? "0px" : "240px";
  return vars;
}

export type FrameKind = "blog" | "dark" | "standard";

export function frameKind(style: string): FrameKind {
  return style === "blog" ? "blog" : style === "dark" ? "dark" : "standard";
}

/** The variables of a dashboard frame for a style and scheme. */
export function frameVariables(style: string, scheme: string): Record<string, string> {
  const kind = frameKind(style);
  if (kind === "blog") {
    const c = blogFrameColors[scheme] ?? blogFrameColors.green;
    return {
      "--blog-primary": c.primary, "--blog-primary-hover": c.hover, "--blog-primary-soft": c.soft,
      "--dash-primary": c.primary, "--dash-primary-hover": c.hover,
      "--dash-border-radius": "12px", "--dash-bg-header": c.soft, "--dash-border": `1px solid ${c.soft}`,
      "--dash-border-color": c.soft, "--dash-bg-card": "#ffffff", "--dash-shadow": "0 4px 14px rgba(15, 23, 42, 0.06)",
    };
  }
  if (kind === "dark") {
    const c = darkFrameColors[scheme] ?? darkFrameColors.wordpress;
    return {
      "--dash-primary": c.primary, "--dash-primary-hover": c.hover,
      "--pico-primary": c.primary, "--pico-primary-background": c.primary, "--pico-primary-hover": c.hover,
      "--pico-primary-hover-background": c.hover, "--pico-primary-inverse": c.inverse,
      "--pico-primary-underline": withAlpha(c.primary, 0.5), "--pico-primary-focus": withAlpha(c.primary, 0.25),
      "--dash-border-radius": "8px", "--dash-bg-header": "#1e293b", "--dash-border": "1px solid #334155",
      "--dash-border-color": "#334155", "--dash-bg-card": "#1e293b", "--dash-shadow": "0 4px 14px rgba(0, 0, 0, 0.4)",
    };
  }
  return {
    "--dash-border-radius": "12px", "--dash-bg-header": "#f8fafc", "--dash-border": "1px solid #e2e8f0",
    "--dash-border-color": "#e2e8f0", "--dash-bg-card": "#ffffff", "--dash-shadow": "0 1px 3px rgba(15, 23, 42, 0.08)",
  };
}

export function styleText(vars: Record<string, string>): string {
  return Object.entries(vars).map(([k, v]) => `${k}: ${v}`).join("; ");
}

/** The step text without its leading "[n/m]" marker and the blanks after it. */
export function stripStepMarker(text: string): string {
  return text.replace(/^\[\d\/\d\]\s*/, "");
}
