// Readers of the header comments at the top of a block template.

export type BlockGroup = "menu" | "recent" | "form" | "design" | "database";

/** The text after `marker` on the first line holding it, cut at the first "-->", trimmed; null when absent. */
export function readHeader(templateText: string, marker: string): string | null {
  const lines = headerLines(templateText, marker);
  return lines.length === 0 ? null : cutHeaderValue(lines[0], marker);
}

function headerLines(templateText: string, marker: string): string[] {
  return templateText.split(/\r?\n/).filter((line) => line.includes(marker));
}

function cutHeaderValue(line: string, marker: string): string {
  let value = line.slice(line.indexOf(marker) + marker.length);
  const end = value.indexOf("-->");
  if (end >= 0) value = value.slice(0, end);
  return value.trim();
}

/** `BLOCK_NAME:`, else `fallback`. */
export function readBlockName(templateText: string, fallback: string): string {
  return readHeader(templateText, "BLOCK_NAME:") || fallback;
}

/** `BLOCK_GROUP:`, else "design". */
export function readBlockGroup(templateText: string): string {
  return readHeader(templateText, "BLOCK_GROUP:") || "design";
}

/** `ALLOWED_AREA:` as stored by the backend, else "body". */
export function readAllowedArea(templateText: string): string {
  return readHeader(templateText, "ALLOWED_AREA:") || "body";
}

/** The areas of an allowed-area text, trimmed and in lower case; "any" for an empty text. */
export function allowedAreas(allowedArea: string): string[] {
  const areas = allowedArea.split(",").map((a) => a.trim().toLowerCase()).filter((a) => a !== "");
  return areas.length === 0 ? ["any"] : areas;
}

/** Whether a block with this allowed-area text may be placed in `area`. */
export function isAllowedInArea(allowedArea: string, area: string): boolean {
  const areas = allowedAreas(allowedArea);
  return areas.includes(area.toLowerCase()) || areas.includes("any");
}

export interface BlockPreset {
  instanceId: string;
  label: string;
  kind: string;
  settings: Record<string, string> | null;
}

export type PresetChoice = "first" | "last";

/**
 * The `BLOCK_PRESET:` line: the first one (the backend's block manager) or the
 * last one (the layout editor's block list). Null without such a line;
 * `settings` null when the JSON object does not parse.
 */
export function readBlockPreset(templateText: string, choice: PresetChoice): BlockPreset | null {
  const marker = "BLOCK_PRESET:";
  const lines = headerLines(templateText, marker);
  if (lines.length === 0) return null;
  const line = choice === "first" ? lines[0] : lines[lines.length - 1];
  const fields = line.slice(line.indexOf(marker) + marker.length).split("|");
  const json = fields.slice(3).join("|").replace(/-->/g, "").trim();
  return {
    instanceId: (fields[0] ?? "").trim(),
    label: (fields[1] ?? "").trim(),
    kind: (fields[2] ?? "").trim(),
    settings: parseSettingsObject(json),
  };
}

function parseSettingsObject(json: string): Record<string, string> | null {
  try {
    const value: unknown = JSON.parse(json);
    if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
    const settings: Record<string, string> = {};
    for (const [key, v] of Object.entries(value as Record<string, unknown>)) settings[key] = typeof v === "string" ? v : JSON.stringify(v);
    return settings;
  } catch {
    return null;
  }
}

export interface CreationProperty {
  key: string;
  label: string;
}

/** `CREATION_PROPERTY:` pairs "key|label" (label defaults to the key); empty when absent. */
export function readCreationProperties(templateText: string): CreationProperty[] {
  const lines = headerLines(templateText, "CREATION_PROPERTY:");
  if (lines.length === 0) return [];
  const line = lines[0];
  const text = line.slice(line.indexOf("CREATION_PROPERTY:") + "CREATION_PROPERTY:".length).replace(/-->/g, "");
  const properties: CreationProperty[] = [];
  for (const pair of text.split(",")) {
    const [rawKey, ...rest] = pair.split("|");
    const key = rawKey.trim();
    if (key === "") continue;
    const label = rest.join("|").trim();
    properties.push({ key, label: label || key });
  }
  return properties;
}

export type ListBlockKind = "recent-posts" | "taxonomy" | null;

/** Which derived list a template asks `assembleBlockMetadata` for. */
export function listBlockKind(templateText: string): ListBlockKind {
  if (templateText.includes("BLOCK_TYPE: recent-posts")) return "recent-posts";
  if (templateText.includes("BLOCK_TYPE: taxonomy") || templateText.includes("BLOCK_TYPE: tags")) return "taxonomy";
  return null;
}
