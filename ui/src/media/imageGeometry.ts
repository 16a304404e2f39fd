// The image editor's geometry: size presets, the crop box on its stage, and
// what dragging, the eight handles and the wheel do to the crop. Pure, so the
// same numbers hold in tests and in the view. All crop values are source pixels.

export interface SizePreset {
  key: string;
  width: number;
  height: number;
  /** width / height of the crop; 0 allows any. */
  aspect: number;
  rounded: boolean;
}

export const SIZE_PRESETS: readonly SizePreset[] = [
  { key: "PRESET_CUSTOM", width: 0, height: 0, aspect: 0, rounded: false },
  { key: "PRESET_AVATAR", width: 400, height: 400, aspect: 1, rounded: true },
  { key: "PRESET_LOGO", width: 400, height: 100, aspect: 4, rounded: false },
  { key: "PRESET_BANNER", width: 1200, height: 150, aspect: 8, rounded: false },
  { key: "PRESET_X_HEADER", width: 1500, height: 500, aspect: 3, rounded: false },
  { key: "PRESET_COVER_16_9", width: 1200, height: 675, aspect: 16 / 9, rounded: false },
  { key: "PRESET_BLOG_EYECATCH", width: 1200, height: 630, aspect: 1200 / 630, rounded: false },
  { key: "PRESET_BLOG_COVER", width: 1200, height: 400, aspect: 3, rounded: false },
];

export const MIN_CROP_SIDE = 24;
export const STAGE_WIDTH = 400;
export const STAGE_HEIGHT = 350;

export interface Crop { x: number; y: number; width: number; height: number }
export interface ImageSize { width: number; height: number }
export interface PresetResult { crop: Crop; resizeW: number; resizeH: number; lockAspect: boolean }

/**
 * The preset chosen by a name: the first whose key or shown name contains the
 * wanted text, case-insensitive (so the empty text chooses the free crop).
 */
export function presetIndexFor(wanted: string, nameOf: (key: string) => string): number {
  const needle = wanted.toLowerCase();
  const found = SIZE_PRESETS.findIndex(
    (p) => p.key.toLowerCase() === needle || nameOf(p.key).toLowerCase().includes(needle),
  );
  return found < 0 ? 0 : found;
}

/** The largest crop of the preset's aspect centred on the image, and its output size. */
export function applyPreset(image: ImageSize, preset: SizePreset, current: Crop): PresetResult {
  if (preset.aspect <= 0) return { crop: { ...current }, resizeW: current.width, resizeH: current.height, lockAspect: false };
  let crop: Crop;
  if (image.width / image.height > preset.aspect) {
    const width = Math.floor(image.height * preset.aspect);
    crop = { x: Math.floor((image.width - width) / 2), y: 0, width, height: image.height };
  } else {
    const height = Math.floor(image.width / preset.aspect);
    crop = { x: 0, y: Math.floor((image.height - height) / 2), width: image.width, height };
  }
  return {
    crop,
    resizeW: preset.width || crop.width,
    resizeH: preset.height || crop.height,
    lockAspect: true,
  };
}

/**
 * The output size of a free crop: the crop's own size, so that the picture
 * keeps the crop's ratio and is never enlarged, unless the person typed an
 * output size (TYPED), which is used as typed. A preset's output size comes
 * from `applyPreset`.
 */
export function freeCropOutput(crop: Crop, typed: ImageSize | null): ImageSize {
  return typed ?? { width: Math.round(crop.width), height: Math.round(crop.height) };
}

export interface StageBox { left: number; top: number; width: number; height: number; scale: number }

/** Where the crop box sits on the 400 × 350 stage, and the image's scale. */
export function stageBox(crop: Crop): StageBox {
  const ratio = crop.width / crop.height;
  const width = STAGE_HEIGHT / 300 > ratio ? 300 * ratio : STAGE_HEIGHT;
  const height = width / ratio;
  return {
    left: (STAGE_WIDTH - width) / 2,
    top: (STAGE_HEIGHT - height) / 2,
    width,
    height,
    scale: width / crop.width,
  };
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/** Dragging the box: the picture follows the pointer, so the crop moves the other way. */
export function moveCrop(start: Crop, dxScreen: number, dyScreen: number, scale: number, image: ImageSize): Crop {
  const x = clamp(start.x - dxScreen / scale, 0, Math.max(0, image.width - start.width));
  const y = clamp(start.y - dyScreen / scale, 0, Math.max(0, image.height - start.height));
  return { ...start, x: Math.round(x), y: Math.round(y) };
}

export type Handle = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";
export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

/**
 * Dragging one of the eight handles by (dx, dy) source pixels from the crop at
 * the start. A west or north edge moves by at most the room left of it and at
 * least keeps 24 pixels; `aspect` (or null) keeps the ratio afterwards.
 */
export function resizeCrop(handle: Handle, start: Crop, dx: number, dy: number, image: ImageSize, aspect: number | null): Crop {
  let { x, y, width, height } = start;
  if (handle.includes("e")) width = clamp(start.width + dx, MIN_CROP_SIDE, image.width - start.x);
  if (handle.includes("w")) {
    const d = clamp(dx, -start.x, start.width - MIN_CROP_SIDE);
    x = start.x + d;
    width = start.width - d;
  }
  if (handle.includes("s")) height = clamp(start.height + dy, MIN_CROP_SIDE, image.height - start.y);
  if (handle.includes("n")) {
    const d = clamp(dy, -start.y, start.height - MIN_CROP_SIDE);
    y = start.y + d;
    height = start.height - d;
  }
  if (aspect && aspect > 0) {
    const corner = handle.length === 2;
    if (handle === "e" || handle === "w") height = width / aspect;
    else if (handle === "n" || handle === "s") width = height * aspect;
    else if (corner && width / height > aspect) height = width / aspect;
    else if (corner) width = height * aspect;
    if (x + width > image.width) {
      width = image.width - x;
      height = width / aspect;
    }
    if (y + height > image.height) {
      height = image.height - y;
      width = height * aspect;
    }
  }
  return {
    x: Math.round(x),
    y: Math.round(y),
    width: Math.max(MIN_CROP_SIDE, Math.round(width)),
    height: Math.max(MIN_CROP_SIDE, Math.round(height)),
  };
}

/**
 * One wheel step over the stage: down (positive delta) grows the crop by 5 %,
 * up shrinks it by 5 %, keeping its centre and its ratio; a side below 24
 * pixels leaves the crop as it was.
 */
export function wheelZoom(crop: Crop, deltaY: number, image: ImageSize, aspect: number | null): Crop {
  const ratio = aspect && aspect > 0 ? aspect : crop.width / crop.height;
  const factor = deltaY > 0 ? 1.05 : 0.95;
  let width = crop.width * factor;
  let height = width / ratio;
  if (width < MIN_CROP_SIDE || height < MIN_CROP_SIDE) return crop;
  if (width > image.width || height > image.height) {
    width = image.width;
    height = width / ratio;
    if (height > image.height) {
      height = image.height;
      width = height * ratio;
    }
  }
  width = Math.round(width);
  height = Math.round(height);
  const centreX = crop.x + crop.width / 2;
  const centreY = crop.y + crop.height / 2;
  const x = clamp(Math.floor(centreX - width / 2), 0, image.width - width);
  const y = clamp(Math.floor(centreY - height / 2), 0, image.height - height);
  return { x, y, width, height };
}

/** The size a data text stands for: the base64 part × 0.75, as "n KB" or "n.nn MB". */
export function sourceSizeText(source: string): string {
  if (!source) return "0 KB";
  const comma = source.indexOf(",");
  const n = (comma < 0 ? source.length : source.length - comma - 1) * 0.75;
  if (n >= 1_048_576) return `${(n / 1_048_576).toFixed(2)} MB`;
  return `${Math.round(n / 1024)} KB`;
}
