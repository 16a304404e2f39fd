// The backend's page minifier for the site-build bench: `minify_serve` (built
// with the program, bench/bridge) behind a pipe. Each batch crosses as the
// bridge carries it, as the JSON text of its arguments and of its answer, and
// several may be under way at once; the server reports how long each command
// itself took, so that the bench can part the minifier from the carrying.
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Worker } from "node:worker_threads";

export interface MinifierTimes {
  /** Seconds from a batch's hand-over to its answer, summed over the calls (which may overlap). */
  roundTrip: number;
  /** Seconds the commands took inside the backend (parse, minify, answer text), summed. */
  command: number;
  calls: number;
  /** Seconds from the first call's start to the last call's answer. */
  span: number;
  /** Seconds the build's own thread spent carrying: the arguments' JSON text out and the answers' back in. */
  carrying: number;
  /** Of carrying: the answers' JSON text read back in. */
  back: number;
  /** Seconds from the last call's hand-over to the last answer: what the build waits for the minifier once every page is handed over. */
  tail: number;
}

export interface MinifierProcess {
  minifyHtmlPages(pages: string[]): Promise<string[]>;
  /** Settles once the server runs. */
  started: Promise<void>;
  /** The server's processor time so far, in seconds. */
  processorSeconds(): number;
  times: MinifierTimes;
  reset(): void;
  close(): void;
}

/** The server's path: $QUORVANE_MINIFY_SERVE, else the build folder beside the interface's. */
export function minifyServePath(): string {
  const named = process.env.QUORVANE_MINIFY_SERVE;
  if (named) return named;
  return join(resolve(process.env.QUORVANE_UI_ROOT ?? "."), "..", "build", "bench", "bridge", "minify_serve");
}

const TICKS_PER_SECOND = 100;

/** Fields 14 and up of /proc/PID/stat (utime is the first), after the command's name. */
function statFields(pid: number | "self"): number[] {
  const text = readFileSync(`/proc/${pid}/stat`, "latin1");
  return text.slice(text.lastIndexOf(")") + 2).split(" ").map(Number);
}

/** Processor time of process PID (user and system), in seconds. */
export function processSeconds(pid: number): number {
  const fields = statFields(pid);
  return (fields[11] + fields[12]) / TICKS_PER_SECOND;
}

/** Processor time of this process's ended and waited-for children, in seconds. */
export function childrenSeconds(): number {
  const fields = statFields("self");
  return (fields[13] + fields[14]) / TICKS_PER_SECOND;
}

interface Answer {
  id: number;
  ok: boolean;
  text: string;
  /** The command's own time in the server. */
  seconds: number;
}

// The pipe to the server is carried by a thread of its own, as WebKit's
// postMessage hands a call's text to the engine's messaging and returns: the
// page's thread pays for making the text and copying it once, not for the
// pipe, and a build that is still rendering does not hold the call back. The
// answers come back as messages to the page's thread, as the bridge's replies
// do, and are read there.
const CARRIER = `
const { parentPort, workerData } = require("node:worker_threads");
const { spawn } = require("node:child_process");
const child = spawn(workerData.path, [], { stdio: ["pipe", "pipe", "pipe"] });
parentPort.postMessage({ pid: child.pid });
child.stderr.on("data", (chunk) => process.stderr.write(chunk));
// An answer of megabytes comes in many chunks: they are gathered and joined
// once the answer is whole, as a message is taken off a socket, rather than
// copied into one growing buffer at every chunk.
let chunks = [];
let held = 0;
let frame = null;
child.stdout.on("data", (chunk) => {
  chunks.push(chunk);
  held += chunk.length;
  for (;;) {
    if (frame === null) {
      const head = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks);
      const line = head.indexOf(10);
      if (line < 0) return;
      const [id, status, size, micros] = head.subarray(0, line).toString("latin1").split(" ");
      frame = { id: Number(id), ok: status === "ok", size: Number(size), seconds: Number(micros) / 1e6 };
      chunks = [head.subarray(line + 1)];
      held = chunks[0].length;
    }
    if (held < frame.size) return;
    const all = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, held);
    const text = all.toString("utf8", 0, frame.size);
    const rest = all.subarray(frame.size);
    chunks = rest.length === 0 ? [] : [rest];
    held = rest.length;
    parentPort.postMessage({ id: frame.id, ok: frame.ok, text, seconds: frame.seconds });
    frame = null;
    if (held === 0) return;
  }
});
parentPort.on("message", (call) => {
  if (call === null) {
    child.stdin.end();
    child.on("exit", () => process.exit(0));
    return;
  }
  const text = Buffer.from(call.text, "utf8");
  child.stdin.write(call.id + " " + text.length + "\\n");
  child.stdin.write(text);
});
`;

export function startMinifier(path = minifyServePath()): MinifierProcess {
  if (!existsSync(path)) throw new Error(`site-build: no minifier at ${path}; build the program (target minify_serve) or set QUORVANE_MINIFY_SERVE`);
  const carrier = new Worker(CARRIER, { eval: true, workerData: { path } });
  let pid = 0;
  let running = () => {};
  const started = new Promise<void>((settle) => (running = settle));
  const waiting = new Map<number, (answer: Answer) => void>();
  carrier.on("message", (message: Answer | { pid: number }) => {
    if ("pid" in message) {
      pid = message.pid;
      running();
      return;
    }
    const settle = waiting.get(message.id);
    waiting.delete(message.id);
    settle?.(message);
  });
  const times: MinifierTimes = { roundTrip: 0, command: 0, calls: 0, span: 0, carrying: 0, back: 0, tail: 0 };
  let firstStart: number | null = null;
  let lastStart = 0;
  let lastId = 0;
  const call = async (pages: string[]): Promise<string[]> => {
    const id = ++lastId;
    const started = performance.now();
    firstStart ??= started;
    lastStart = started;
    const answer = new Promise<Answer>((settle) => waiting.set(id, settle));
    carrier.postMessage({ id, text: JSON.stringify({ pages }) });
    times.carrying += (performance.now() - started) / 1000;
    const { ok, text: json, seconds } = await answer;
    if (!ok) throw new Error(json);
    const parsing = performance.now();
    const minified = JSON.parse(json) as string[];
    const ended = performance.now();
    times.carrying += (ended - parsing) / 1000;
    times.back += (ended - parsing) / 1000;
    times.roundTrip += (ended - started) / 1000;
    times.span = (ended - firstStart) / 1000;
    times.tail = (ended - lastStart) / 1000;
    times.calls++;
    times.command += seconds;
    return minified;
  };
  return {
    times,
    started,
    processorSeconds: () => (pid === 0 ? 0 : processSeconds(pid)),
    minifyHtmlPages: call,
    reset() {
      Object.assign(times, { roundTrip: 0, command: 0, calls: 0, span: 0, carrying: 0, back: 0, tail: 0 });
      firstStart = null;
    },
    close() {
      carrier.postMessage(null);
    },
  };
}
