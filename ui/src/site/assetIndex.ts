// Registered assets by hash, for the pages that name them.

import type { RegisteredAsset } from "./types";

const HEX_RUN = /[0-9a-fA-F]{16,}/g;

/**
 * The registered rows by lower-case hash. A page needs only the rows of the
 * hashes it contains: handing each page just those keeps a site of many
 * pages and many images from indexing every row once per page.
 */
export class AssetIndex {
  private readonly byHash = new Map<string, RegisteredAsset[]>();
  private readonly position = new Map<RegisteredAsset, number>();

  constructor(rows: RegisteredAsset[] | null | undefined) {
    for (const row of rows ?? []) {
      if (!row || typeof row.asset_hash !== "string") continue;
      this.position.set(row, this.position.size);
      const key = row.asset_hash.toLowerCase();
      const list = this.byHash.get(key);
      if (list) list.push(row);
      else this.byHash.set(key, [row]);
    }
  }

  /** The rows of HASH (any letter case), in registration order; undefined when none is registered. */
  rowsOf(hash: string): RegisteredAsset[] | undefined {
    return this.byHash.get(hash.toLowerCase());
  }

  /** Every row whose hash is a 16-digit window of a hexadecimal run of TEXT, in registration order. */
  rowsIn(text: string): RegisteredAsset[] {
    if (this.byHash.size === 0) return [];
    const wanted = new Set<RegisteredAsset>();
    // The expression engine finds the runs far faster than a loop over the characters.
    for (const run of text.matchAll(HEX_RUN)) {
      const end = run.index + run[0].length;
      for (let at = run.index; at + 16 <= end; at++) {
        for (const row of this.byHash.get(text.slice(at, at + 16).toLowerCase()) ?? []) wanted.add(row);
      }
    }
    return [...wanted].sort((a, b) => this.position.get(a)! - this.position.get(b)!);
  }
}
