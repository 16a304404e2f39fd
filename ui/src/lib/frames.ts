// Work that must not hold the frame showing a change waits for it here.

/**
 * Runs `run` in a task after the third animation frame from now: the first
 * draws the change under way, the second shows it, and the third lets the
 * shown view's own next frame go first.
 */
export function afterFramesShown(run: () => void): void {
  const frames = (left: number) => requestAnimationFrame(() => (left > 1 ? frames(left - 1) : setTimeout(run, 0)));
  frames(3);
}
