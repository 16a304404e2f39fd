// The template store's texts as this window last read them, by file name, so
// that the layout editor can open with them at once and read them afresh
// behind. Every write of the store through the command wrappers forgets them
// all, and a read that was under way during a write keeps nothing, so what is
// kept is what the store held at its last read unless something else wrote to
// it since (which the fresh read then shows).

// A text, or null for a file the store was asked for and does not have.
const kept = new Map<string, string | null>();
let generation = 0;

/** The number of writes so far: a read keeps its answer only if it is still the same when the answer comes. */
export const templateTextsGeneration = (): number => generation;

/** Forgets every kept text; called after (and whatever the outcome of) each write of the template store. */
export function forgetTemplateTexts(): void {
  kept.clear();
  generation += 1;
}

/** Runs a write of the template store, then forgets every kept text whatever its outcome; answers the write's result. */
export async function writingTemplateStore<T>(write: () => Promise<T>): Promise<T> {
  try {
    return await write();
  } finally {
    forgetTemplateTexts();
  }
}

/**
 * Keeps the answer of a read of `files` begun at `readAt` (the generation then);
 * a file asked for and left out of `texts` is kept as absent. A read that a
 * write overtook keeps nothing.
 */
export function keepTemplateTexts(files: readonly string[], texts: Readonly<Record<string, string>>, readAt: number): void {
  if (readAt !== generation) return;
  for (const file of files) kept.set(file, Object.hasOwn(texts, file) ? texts[file] : null);
}

/** The kept texts of `files` (absent files left out), or null when any of them was not read since the last write. */
export function keptTemplateTexts(files: Iterable<string>): Record<string, string> | null {
  const texts: Record<string, string> = {};
  for (const file of files) {
    if (!kept.has(file)) return null;
    const text = kept.get(file);
    if (text !== null && text !== undefined) texts[file] = text;
  }
  return texts;
}

/** Whether two sets of texts name the same files with the same texts. */
export function sameTemplateTexts(a: Readonly<Record<string, string>>, b: Readonly<Record<string, string>>): boolean {
  const names = Object.keys(a);
  return names.length === Object.keys(b).length && names.every((name) => Object.hasOwn(b, name) && a[name] === b[name]);
}
