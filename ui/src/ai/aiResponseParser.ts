// Code and JSON out of an AI answer. Answers arrive as prose around fenced
// code blocks, as bare code, or cut off when the model ran out of tokens; the
// parsers take the first block of the wanted kind and fall back to the whole
// text. A fence that is opened and never closed counts as running to the end
// of the answer, so a truncated answer still yields what arrived.

export interface FencedBlock {
  /** The word after the opening fence, lower-cased ("" when none). */
  language: string;
  body: string;
  /** False when the answer ended before the closing fence. */
  closed: boolean;
}

const FENCE = "```";

/** Every fenced block of the text, in order. */
export function fencedBlocks(text: string): FencedBlock[] {
  const blocks: FencedBlock[] = [];
  let at = text.indexOf(FENCE);
  while (at >= 0) {
    const lineEnd = text.indexOf("\n", at + FENCE.length);
    const infoEnd = lineEnd < 0 ? text.length : lineEnd;
    const language = text.slice(at + FENCE.length, infoEnd).trim().toLowerCase();
    const bodyStart = lineEnd < 0 ? text.length : lineEnd + 1;
    const close = text.indexOf(FENCE, bodyStart);
    if (close < 0) {
      blocks.push({ language, body: text.slice(bodyStart), closed: false });
      break;
    }
    blocks.push({ language, body: text.slice(bodyStart, close), closed: true });
    at = text.indexOf(FENCE, close + FENCE.length);
  }
  return blocks;
}

function firstOf(blocks: FencedBlock[], language: string): FencedBlock | undefined {
  return blocks.find((block) => block.language === language);
}

export class AiAnswerError extends Error {}

/**
 * The JSON value of an answer: the first block marked json, else the first
 * block of any kind, else the whole text. Null for an empty answer; throws
 * `AiAnswerError` when the chosen text is not JSON.
 */
export function parseJson(text: string): unknown {
  if (!text || text.trim() === "") return null;
  const blocks = fencedBlocks(text);
  const chosen = firstOf(blocks, "json") ?? blocks[0];
  const source = (chosen ? chosen.body : text).trim();
  try {
    return JSON.parse(source);
  } catch (error) {
    const reason = error instanceof Error ? error.message : String(error);
    const cut = chosen && !chosen.closed ? " (the answer was cut off)" : "";
    throw new AiAnswerError(`The AI's answer holds no readable JSON${cut}: ${reason}`);
  }
}

/** The HTML of an answer: the first block marked html, else xml, else the whole text; trimmed. */
export function parseHtml(text: string): string {
  if (!text) return "";
  const blocks = fencedBlocks(text);
  const chosen = firstOf(blocks, "html") ?? firstOf(blocks, "xml");
  return (chosen ? chosen.body : text).trim();
}

export interface HtmlAndJson {
  html: string;
  layout: unknown;
}

/** Both parts of an answer; a layout that does not parse is null. */
export function parseHtmlAndJson(text: string): HtmlAndJson {
  let layout: unknown = null;
  try {
    layout = parseJson(text);
  } catch {
    layout = null;
  }
  return { html: parseHtml(text), layout };
}

/** True when the answer's html block was opened and never closed. */
export function htmlWasCutOff(text: string): boolean {
  const blocks = fencedBlocks(text ?? "");
  const chosen = firstOf(blocks, "html") ?? firstOf(blocks, "xml");
  return !!chosen && !chosen.closed;
}
