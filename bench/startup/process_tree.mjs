// A process and its descendants read from /proc: when it started, and the
// memory of all of them together (the program with its web and network
// processes).
import fs from "node:fs";

const read = (file) => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
};

export function treePids(pid) {
  const children = fs.readdirSync(`/proc/${pid}/task`, { withFileTypes: true }).flatMap((task) =>
    read(`/proc/${pid}/task/${task.name}/children`).split(/\s+/).filter(Boolean).map(Number));
  return [pid, ...children.flatMap((child) => (fs.existsSync(`/proc/${child}`) ? treePids(child) : []))];
}

// The fields after the command name: the start time (in clock ticks since
// boot) is the 22nd field of the line, the 20th after the name.
const CLOCK_TICKS = 100;

// The boot time that /proc/stat gives is cut to whole seconds, which put
// every start up to a second early; the uptime, read beside the clock, places
// the boot within its 10 ms steps.
function bootMs() {
  const uptimeSeconds = Number(read("/proc/uptime").split(" ")[0]);
  return Date.now() - uptimeSeconds * 1000;
}

/** The wall-clock time, in ms since the epoch, at which the process started (10 ms steps). */
export function programStartMs(pid) {
  const fields = read(`/proc/${pid}/stat`).replace(/^.*\) /, "").split(" ");
  const ticks = Number(fields[19]);
  return bootMs() + (ticks * 1000) / CLOCK_TICKS;
}

/**
 * Processor time, in ms, that the process and its descendants have used so far
 * (children already reaped included): the figure that the machine's load
 * changes least.
 */
export function treeCpuMs(pid) {
  return treeCpuByProcess(pid).reduce((sum, p) => sum + p.ms, 0);
}

/** The processor time of each process of the tree, in ms. */
export function treeCpuByProcess(pid) {
  return treePids(pid).map((p) => {
    const fields = read(`/proc/${p}/stat`).replace(/^.*\) /, "").split(" ");
    // utime, stime, cutime and cstime are the 14th to 17th fields, the 12th to 15th after the name.
    const ticks = fields.length > 15 ? Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]) : 0;
    return { pid: p, name: read(`/proc/${p}/comm`).trim(), ms: Math.round((ticks * 1000) / CLOCK_TICKS) };
  });
}

function kilobytes(text, field) {
  return Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
}

/**
 * Proportional and resident set sizes, in MB, of the process and every
 * descendant, summed, with each process's own share. RSS counts shared pages
 * once per process (an upper bound); PSS splits them between the sharers.
 */
export function treeMemory(pid) {
  const processes = treePids(pid).map((p) => {
    const rollup = read(`/proc/${p}/smaps_rollup`);
    return { pid: p, name: read(`/proc/${p}/comm`).trim(), pss: kilobytes(rollup, "Pss"), rss: kilobytes(rollup, "Rss") };
  }).filter((p) => p.name !== "");
  const mb = (kb) => Math.round(kb / 1024);
  return {
    pss: mb(processes.reduce((sum, p) => sum + p.pss, 0)),
    rss: mb(processes.reduce((sum, p) => sum + p.rss, 0)),
    processes: processes.map((p) => ({ ...p, pss: mb(p.pss), rss: mb(p.rss) })),
  };
}

// The variables that choose how WebKit draws, as the program's web process
// runs with them: the program may set one itself at its start (the
// shared-memory path on a machine without a render node), so the benchmark's
// own environment does not tell.
const RENDERING = /^(WEBKIT_|LIBGL_|GALLIUM_|LP_NUM_THREADS)/;
export function renderingOf(pid) {
  const web = treePids(pid).find((p) => read(`/proc/${p}/comm`).trim().startsWith("WebKitWebProces"));
  const source = web ? read(`/proc/${web}/environ`).split("\0") : Object.entries(process.env).map(([k, v]) => `${k}=${v}`);
  // The driver's inspector address is not a rendering choice.
  const settings = source.filter((entry) => RENDERING.test(entry) && !entry.startsWith("WEBKIT_INSPECTOR_SERVER="));
  return `${settings.join(" ") || "defaults"}${web ? "" : " (no web process yet: the benchmark's own environment)"}`;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}
