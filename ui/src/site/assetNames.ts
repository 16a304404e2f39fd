// File names of media assets.

const ORIGINAL_EXTENSIONS: Record<number, string> = { 1: "webp", 2: "png", 3: "jpg", 4: "gif", 5: "svg", 6: "avif" };
const SIZE_SUFFIXES: Record<number, string> = { 1: "_large", 2: "_medium", 3: "_small", 4: "_original" };

/** "<hash>.<extension>" of an original by its format code ("bin" for unknown codes). */
export function resolveOriginalAssetFilename(hash: string, format: number): string {
  return `${hash}.${ORIGINAL_EXTENSIONS[format] ?? "bin"}`;
}

/** The variant file: hash, size suffix, and "webp", "mp3" or "mp4" by format code. */
export function resolveAssetFilename(hash: string, size: number, format: number): string {
  const extension = format <= 6 ? "webp" : format <= 14 ? "mp3" : "mp4";
  return `${hash}${SIZE_SUFFIXES[size] ?? ""}.${extension}`;
}
