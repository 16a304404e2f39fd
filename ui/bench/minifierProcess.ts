// The backend's page minifier for the site-build bench: `minify_serve` (built
// with the program, bench/bridge) behind a pipe. Each batch crosses as the
// bridge carries it, as the JSON text of its arguments and of its answer, and
// several may be under way at once; the server reports how long each command
// itself took, so that the bench can part the minifier from the carrying.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";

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
}

export interface MinifierProcess {
  minifyHtmlPages(pages: string[]): Promise<string[]>;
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
  ok: boolean;
  text: string;
  /** The command's own time in the server. */
  seconds: number;
}

/** The answers on the server's output, each to the call of its id. */
class Frames {
  private buffer = Buffer.alloc(0);
  private waiting = new Map<number, (frame: Answer) => void>();

  push(chunk: Buffer): void {
    this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const line = this.buffer.indexOf(10);
      if (line < 0) return;
      const [id, status, size, micros] = this.buffer.subarray(0, line).toString("latin1").split(" ");
      const end = line + 1 + Number(size);
      if (this.buffer.length < end) return;
      const text = this.buffer.subarray(line + 1, end).toString("utf8");
      this.buffer = this.buffer.subarray(end);
      const settle = this.waiting.get(Number(id));
      this.waiting.delete(Number(id));
      settle?.({ ok: status === "ok", text, seconds: Number(micros) / 1e6 });
    }
  }

  next(id: number): Promise<Answer> {
    return new Promise((settle) => this.waiting.set(id, settle));
  }
}

export function startMinifier(path = minifyServePath()): MinifierProcess {
  if (!existsSync(path)) throw new Error(`site-build: no minifier at ${path}; build the program (target minify_serve) or set QUORVANE_MINIFY_SERVE`);
  const child: ChildProcessWithoutNullStreams = spawn(path, [], { stdio: ["pipe", "pipe", "pipe"] });
  const answers = new Frames();
  child.stdout.on("data", (chunk: Buffer) => answers.push(chunk));
  // The server's log lines, passed on.
  child.stderr.on("data", (chunk: Buffer) => process.stderr.write(chunk));
  const times: MinifierTimes = { roundTrip: 0, command: 0, calls: 0, span: 0, carrying: 0 };
  let firstStart: number | null = null;
  let lastId = 0;
  const call = async (pages: string[]): Promise<string[]> => {
    const id = ++lastId;
    const started = performance.now();
    firstStart ??= started;
    const text = Buffer.from(JSON.stringify({ pages }), "utf8");
    const answer = answers.next(id);
    child.stdin.write(`${id} ${text.length}\n`);
    child.stdin.write(text);
    times.carrying += (performance.now() - started) / 1000;
    const { ok, text: json, seconds } = await answer;
    if (!ok) throw new Error(json);
    const parsing = performance.now();
    const minified = JSON.parse(json) as string[];
    const ended = performance.now();
    times.carrying += (ended - parsing) / 1000;
    times.roundTrip += (ended - started) / 1000;
    times.span = (ended - firstStart) / 1000;
    times.calls++;
    times.command += seconds;
    return minified;
  };
  return {
    times,
    processorSeconds: () => processSeconds(child.pid!),
    minifyHtmlPages: call,
    reset() {
      Object.assign(times, { roundTrip: 0, command: 0, calls: 0, span: 0, carrying: 0 });
      firstStart = null;
    },
    close() {
      child.stdin.end();
    },
  };
}
