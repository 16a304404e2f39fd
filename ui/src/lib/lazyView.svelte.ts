// Views the start does not show are built into chunks of their own: the page
// parses and runs only what the portal and the article list need. A chunk is
// fetched when its view is first shown and, after the start's first frame,
// in idle time, so that it is there before a person opens the view.

type Loader<C> = () => Promise<{ default: C }>;

const declared: LazyView<unknown>[] = [];

export class LazyView<C> {
  /** The view's component once its chunk has run; null until then. */
  component = $state.raw<C | null>(null);
  #pending: Promise<C> | null = null;

  constructor(private readonly loader: Loader<C>) {}

  /** Fetches the chunk once; a failed fetch is tried again at the next call. */
  load = (): Promise<C> => {
    this.#pending ??= this.loader().then(
      (module) => (this.component = module.default),
      (error: unknown) => {
        this.#pending = null;
        console.error("[Views] A view's code could not be loaded:", error);
        throw error;
      },
    );
    return this.#pending;
  };
}

/** A view loaded on first use; declare it at module level, once. */
export function lazyView<C>(loader: Loader<C>): LazyView<C> {
  const view = new LazyView(loader);
  declared.push(view as LazyView<unknown>);
  return view;
}

type Idle = (run: () => void) => void;

// WebKit's idle callback, where the page has one; a short timeout otherwise.
const whenIdle: Idle = (run) => {
  const w = globalThis as { requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number };
  if (w.requestIdleCallback) w.requestIdleCallback(run, { timeout: 1000 });
  else setTimeout(run, 50);
};

/**
 * Fetches every declared view's chunk, one an idle slot, including those that
 * the fetched chunks declare in turn. Resolves with how many failed.
 */
export async function preloadLazyViews(idle: Idle = whenIdle): Promise<number> {
  let failed = 0;
  for (let next = 0; next < declared.length; next++) {
    const view = declared[next];
    if (view.component) continue;
    await new Promise<void>((resolve) => idle(resolve));
    await view.load().catch(() => void failed++);
  }
  return failed;
}
