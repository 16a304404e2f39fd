// What a progress line shows of a piece of work: its step, how far it is
// when its things are counted, and the time it has run, in the language of
// the moment.
import { trans } from "../../lib/trans.svelte";
import { clockText, type WorkProgress } from "../../lib/workProgress.svelte";
import { publishProgress } from "../../workflows/publishProgress";

/** The progress a line reads: the running work's step, counts and clock. */
export type ProgressSource = Pick<WorkProgress, "active" | "step" | "completed" | "total" | "unit" | "elapsedSeconds">;

const COUNT_TEXT = { files: "PROGRESS_FILES_SENT", images: "PROGRESS_IMAGES_MADE" } as const;

export class WorkProgressLine {
  constructor(private readonly source: ProgressSource, private readonly t: (key: string, values?: Record<string, string | number>) => string = trans.t) {}

  get visible(): boolean {
    return this.source.active;
  }

  get stepText(): string {
    return this.source.step ? this.t(this.source.step) : "";
  }

  /** "3 of 25 files sent"; empty until the step has counted. */
  get countText(): string {
    const { completed, total, unit } = this.source;
    if (completed === null || total === null || total === 0) return "";
    return this.t(COUNT_TEXT[unit], { completed, total });
  }

  get elapsedText(): string {
    return this.t("PROGRESS_ELAPSED", { time: clockText(this.source.elapsedSeconds) });
  }
}

/** The line of the publish that runs, as the toast and the creation card show it. */
export const publishProgressLine = new WorkProgressLine(publishProgress);
