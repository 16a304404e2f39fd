// Saves of one site run one after another in the order they were asked for:
// a save starts only when the one before it has been answered, so a later,
// smaller save can never be overtaken by an earlier, larger one.
export class SaveQueue {
  #inFlight: Promise<unknown> | null = null;

  /** Runs `save` after any save in flight; answers (or rejects with) its own outcome. */
  run(save: () => Promise<void>): Promise<void> {
    const before = this.#inFlight;
    const next = before ? before.then(save) : save();
    const settled = next.catch(() => {}).then(() => {
      if (this.#inFlight === settled) this.#inFlight = null;
    });
    this.#inFlight = settled;
    return next;
  }
}
