// The peer: the same four variants with sharp (libvips), in one process.
//   node sharp_variants.mjs SOURCE webp|avif OUT_FOLDER
// SOURCE is one photo or a folder: then every .jpg, .png and .webp in it, all at once (as a
// sharp user makes an article's images; libuv's pool bounds how many run).
// Same sizes (the area rule), Lanczos3, quality 80; WebP effort 4 (method 4),
// AVIF effort 5 (libvips turns it into the AV1 encoder's speed 9 - 5 = 4) with
// 4:2:0 chroma like ours (sharp defaults to 4:4:4 for AVIF).
import { readdirSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../ui/package.json"));
const sharp = require("sharp");

const [source, format, outFolder] = process.argv.slice(2);
const limits = { 1: 960000, 2: 393216, 3: 86400 };

function scaledSide(side, area, limit) {
  if (!(area > limit)) return side;
  return Math.trunc(Math.min(Math.max(side * Math.sqrt(limit / area), 0), 4294967295));
}

async function variantsOf(file, name) {
  const { width, height } = await sharp(file).metadata();
  const area = width * height;
  await Promise.all(
    [4, 1, 2, 3].map((size) => {
      const limit = limits[size] ?? area;
      let pipeline = sharp(file);
      if (area > limit) {
        pipeline = pipeline.resize(scaledSide(width, area, limit), scaledSide(height, area, limit), {
          fit: "inside",
          kernel: "lanczos3",
        });
      }
      pipeline =
        format === "avif"
          ? pipeline.avif({ quality: 80, effort: 5, chromaSubsampling: "4:2:0" })
          : pipeline.webp({ quality: 80, effort: 4 });
      return pipeline.toFile(path.join(outFolder, `${name}_${size}.${format}`));
    }),
  );
}

const originals = statSync(source).isDirectory()
  ? readdirSync(source)
      .filter((name) => /\.(jpg|png|webp)$/.test(name))
      .sort()
      .map((name) => path.join(source, name))
  : [source];
const start = performance.now();
const startCpu = process.cpuUsage();
await Promise.all(originals.map((file) => variantsOf(file, `bench_${path.parse(file).name}`)));
const ms = performance.now() - start;
const cpu = process.cpuUsage(startCpu);
console.log(
  JSON.stringify({
    ms: Math.round(ms * 10) / 10,
    // user and system time of all threads while the variants were made
    cpu_ms: Math.round((cpu.user + cpu.system) / 1000),
    rss_mb: Math.round(process.resourceUsage().maxRSS / 102.4) / 10,
  }),
);
