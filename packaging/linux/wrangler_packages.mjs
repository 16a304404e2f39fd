// Prints the folders under ui/node_modules that the pinned wrangler needs to
// run, one per line (relative to node_modules), read from the lock file: its
// dependencies and optional dependencies, and the peers not marked optional,
// each resolved as Node resolves it (the nearest node_modules upwards). Packages
// for other systems are in the lock file but not on disk; they are left out.
// A folder nested inside another listed folder is not printed: it goes along.
// sharp is left out with what only it needs: it serves the local Images
// binding alone, which miniflare loads on demand and no site of the program has.
//
//   node wrangler_packages.mjs <ui folder>
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const ui = process.argv[2];
const packages = JSON.parse(readFileSync(join(ui, "package-lock.json"), "utf8")).packages;

function resolve(from, name) {
  for (let folder = from; ; ) {
    const candidate = `${folder}/node_modules/${name}`;
    if (packages[candidate]) return candidate;
    const parent = folder.lastIndexOf("/node_modules/");
    if (parent < 0) return packages[`node_modules/${name}`] ? `node_modules/${name}` : null;
    folder = folder.slice(0, parent);
  }
}

function needed(entry) {
  const optionalPeers = entry.peerDependenciesMeta ?? {};
  const peers = Object.keys(entry.peerDependencies ?? {}).filter((name) => !optionalPeers[name]?.optional);
  return [...Object.keys(entry.dependencies ?? {}), ...Object.keys(entry.optionalDependencies ?? {}), ...peers];
}

const leftOut = new Set(["sharp"]);
const found = new Set();
const pending = ["node_modules/wrangler"];
while (pending.length > 0) {
  const folder = pending.pop();
  if (found.has(folder) || !existsSync(join(ui, folder))) continue;
  if (leftOut.has(folder.slice(folder.lastIndexOf("node_modules/") + "node_modules/".length))) continue;
  found.add(folder);
  for (const name of needed(packages[folder])) {
    const target = resolve(folder, name);
    if (target) pending.push(target);
  }
}
const folders = [...found].sort();
for (const folder of folders) {
  if (folders.some((outer) => outer !== folder && folder.startsWith(`${outer}/`))) continue;
  process.stdout.write(`${folder.slice("node_modules/".length)}\n`);
}
