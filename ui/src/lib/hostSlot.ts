// A typed slot in Svelte's component context. The root builds a feature's host
// from the stores once and provides it; the feature's views take it from the
// slot, so no view reaches into the stores or the bridge itself.
import { getContext, setContext } from "svelte";

export interface HostSlot<T> {
  /** Provides the host to every component below the caller; call during component set-up. */
  provide(host: T): T;
  /** The host the root provided; throws when none was, naming the slot. */
  take(): T;
  /** The same host as an entry of `mount(Component, { context })`, for code that mounts a view itself. */
  entry(host: T): [symbol, T];
}

export function hostSlot<T>(name: string): HostSlot<T> {
  const key = Symbol(name);
  return {
    provide: (host) => setContext(key, host),
    entry: (host) => [key, host],
    take: () => {
      const host = getContext<T | undefined>(key);
      if (host === undefined) throw new Error(`${name}: the root provided no host`);
      return host;
    },
  };
}
