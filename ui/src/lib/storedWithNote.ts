// A save that stored the article but left an image out of it answers a
// failure whose code says so: the article is written, only the named images
// are missing. Callers treat it as a success with a note, never as a failed
// save (which would keep a local draft of work that is already stored).

const IMAGES_LEFT_OUT = "ERR_IMAGE_NOT_PREPARED";

/** Whether a save's failure still means the article was stored. */
export function storedWithImagesLeftOut(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.includes(IMAGES_LEFT_OUT);
}
