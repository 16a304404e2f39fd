// Views reach the stores and the native bridge only through the host the root
// gives them: no view but the root imports the site store, and no view
// imports the bridge's commands or events. The folders listed are the ones
// whose views already follow the rule; a folder joins once its views do. Nor
// does any module but the root's wiring take the store itself: a view-model
// bound to it at load would reach past the host its root hands it.
//   node tests/ui/view-imports.mjs [folder …]   (folders below src/, default: the list)
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const src = resolve(dirname(fileURLToPath(import.meta.url)), "../../src");
// Each folder with whether its subfolders are checked as well.
const FOLDERS = [
  ["components", false],
  ["components/ai", true],
  ["components/articles", true],
  ["components/layout", true],
  ["components/design", true],
  ["components/media", true],
  ["components/settings", true],
  ["components/shared", true],
];
const ROOT = "components/AppRoot.svelte";
const STORE = join(src, "stores/cms.svelte");
const BRIDGE = join(src, "lib/bridge");
const BRIDGE_CALLS = new Set(["invoke", "listen", "emit", "emitTo", "setBridge"]);

function viewsIn(folder, deep) {
  const out = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) {
      if (deep) out.push(...viewsIn(path, deep));
    } else if (name.endsWith(".svelte")) out.push(path);
  }
  return out;
}

const withoutExtension = (path) => path.replace(/\.(ts|js)$/, "");

/** Every `import … from "…"` of a view's scripts, with the names it takes. */
function importsOf(text) {
  const found = [];
  for (const match of text.matchAll(/import\s+(type\s+)?([^"';]*?)\s*from\s*["']([^"']+)["']/g)) {
    const names = (match[2].match(/\{([^}]*)\}/)?.[1] ?? "").split(",").map((n) => n.trim().replace(/^type\s+/, "").split(/\s+as\s+/)[0]).filter(Boolean);
    found.push({ typeOnly: !!match[1], names, from: match[3] });
  }
  return found;
}

const chosen = process.argv.slice(2);
const folders = chosen.length ? chosen.map((f) => [f, true]) : FOLDERS;
const faults = [];
let checked = 0;
for (const [folder, deep] of folders) {
  for (const view of viewsIn(join(src, folder), deep)) {
    checked += 1;
    const name = relative(src, view);
    for (const item of importsOf(readFileSync(view, "utf8"))) {
      if (!item.from.startsWith(".")) continue;
      const target = withoutExtension(resolve(dirname(view), item.from));
      if (target === STORE && name !== ROOT) faults.push(`${name}: imports the site store (${item.from})`);
      if (target === BRIDGE) {
        const calls = item.names.filter((n) => BRIDGE_CALLS.has(n));
        if (calls.length) faults.push(`${name}: calls the bridge itself (${calls.join(", ")})`);
      }
    }
  }
}

// The modules that may hold the store itself: the root, its wiring, the entry
// point and the stores. Only with the default list, as a run over chosen
// folders checks those folders' views.
const WIRING = [ROOT, "main.ts", "app/", "stores/"];
function modulesIn(folder) {
  const out = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) out.push(...modulesIn(path));
    else if (/\.(ts|svelte)$/.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}
if (!chosen.length) {
  for (const module of modulesIn(src)) {
    const name = relative(src, module);
    if (WIRING.some((allowed) => name === allowed || (allowed.endsWith("/") && name.startsWith(allowed)))) continue;
    for (const item of importsOf(readFileSync(module, "utf8"))) {
      if (item.typeOnly || !item.from.startsWith(".") || !item.names.includes("cms")) continue;
      if (withoutExtension(resolve(dirname(module), item.from)) === STORE) faults.push(`${name}: takes the site store itself (${item.from})`);
    }
  }
}

if (faults.length) {
  console.error(`${faults.length} view(s) reach past their host:\n  ${faults.join("\n  ")}`);
  process.exit(1);
}
console.log(`${checked} views take the stores and the bridge only through their hosts.`);
