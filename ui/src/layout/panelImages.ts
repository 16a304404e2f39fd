// An image that a block panel hands over as a data address is stored as a
// media asset; the setting then keeps the asset's hash like any other image.
import { addPastedMedia } from "../commands/media";

const DATA_IMAGE = /^data:image\/([a-z0-9.+-]+);base64,(.*)$/is;
const EXTENSIONS: Record<string, string> = { jpeg: "jpg", jpg: "jpg", png: "png", webp: "webp", gif: "gif", avif: "avif", "svg+xml": "svg" };

/** The bytes and extension of a base64 image data address; null for anything else. */
export function decodeDataImage(value: string): { bytes: number[]; ext: string } | null {
  const match = DATA_IMAGE.exec(value.trim());
  if (!match) return null;
  const ext = EXTENSIONS[match[1].toLowerCase()];
  if (!ext) return null;
  try {
    const binary = atob(match[2].replace(/\s+/g, ""));
    const bytes = new Array<number>(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return { bytes, ext };
  } catch {
    return null;
  }
}

/** Stores the image and answers its asset hash; null when it cannot be stored. */
export async function storeDataImage(projectName: string, value: string): Promise<string | null> {
  const decoded = decodeDataImage(value);
  if (!decoded) return null;
  try {
    const name = await addPastedMedia(projectName, decoded.bytes, decoded.ext);
    const stem = String(name ?? "").trim().split(".")[0];
    return stem || null;
  } catch (error) {
    console.error("[Layout] Pasted image not stored:", error);
    return null;
  }
}
