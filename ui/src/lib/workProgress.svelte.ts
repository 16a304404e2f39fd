// How far a long piece of work is: the step that runs (a catalogue key), how
// many of its things are done when it counts them, and since when the work
// and the step run, with a clock that moves once a second while it runs.

export type ProgressUnit = "files" | "images";

export interface ProgressClock {
  now(): number;
  every(run: () => void, ms: number): unknown;
  stop(timer: unknown): void;
}

const realClock: ProgressClock = {
  now: () => Date.now(),
  every: (run, ms) => setInterval(run, ms),
  stop: (timer) => clearInterval(timer as ReturnType<typeof setInterval>),
};

export class WorkProgress {
  active = $state(false);
  step = $state("");
  completed = $state<number | null>(null);
  total = $state<number | null>(null);
  unit = $state<ProgressUnit>("files");
  startedAt = $state(0);
  stepStartedAt = $state(0);
  now = $state(0);
  #timer: unknown = null;

  constructor(private readonly clock: ProgressClock = realClock) {}

  /** The work starts with its first step; the clock runs until `end`. */
  begin = (step = ""): void => {
    this.end();
    this.active = true;
    this.startedAt = this.now = this.clock.now();
    this.enter(step);
    this.#timer = this.clock.every(() => (this.now = this.clock.now()), 1000);
  };

  /** The next step: its count starts unknown. */
  enter = (step: string): void => {
    this.step = step;
    this.stepStartedAt = this.now = this.clock.now();
    this.completed = this.total = null;
  };

  /** `completed` of `total` things of the running step are done; ignored once the work ended. */
  count = (completed: number, total: number, unit: ProgressUnit): void => {
    if (!this.active || !Number.isFinite(completed) || !Number.isFinite(total)) return;
    this.completed = completed;
    this.total = total;
    this.unit = unit;
  };

  end = (): void => {
    if (this.#timer !== null) this.clock.stop(this.#timer);
    this.#timer = null;
    this.active = false;
  };

  /** Whole seconds since the work began. */
  get elapsedSeconds(): number {
    return Math.max(0, Math.floor((this.now - this.startedAt) / 1000));
  }
}

/** Seconds as a clock reads them: "0:07", "6:12", "1:02:03". */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return hours > 0 ? `${hours}:${two(minutes)}:${two(s % 60)}` : `${minutes}:${two(s % 60)}`;
}
