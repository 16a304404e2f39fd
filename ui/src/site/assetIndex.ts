// Registered assets by hash, for the pages that name them.

import type { RegisteredAsset } from "./types";

function isHexDigit(code: number): boolean {
  return (code >= 48 && code <= 57) || (code >= 97 && code <= 102) || (code >= 65 && code <= 70);
}

/**
 * The registered rows by lower-case hash. A page needs only the rows of the
 * hashes it contains: handing each page just those keeps a site of many
 * pages and many images from indexing every row once per page.
 */
export class AssetIndex {
  private readonly byHash = new Map<string, RegisteredAsset[]>();
  private readonly position = new Map<RegisteredAsset, number>();

  constructor(rows: RegisteredAsset[]) {
    for (const row of rows) {
      if (!row || typeof row.asset_hash !== "string") continue;
      this.position.set(row, this.position.size);
      const key = row.asset_hash.toLowerCase();
      const list = this.byHash.get(key);
      if (list) list.push(row);
      else this.byHash.set(key, [row]);
    }
  }

  /** Every row whose hash is a 16-digit window of a hexadecimal run of TEXT, in registration order. */
  rowsIn(text: string): RegisteredAsset[] {
    if (this.byHash.size === 0) return [];
    const wanted = new Set<RegisteredAsset>();
    // A plain scan: pages are long and mostly not hexadecimal.
    let run = 0;
    for (let i = 0; i <= text.length; i++) {
      if (i < text.length && isHexDigit(text.charCodeAt(i))) {
        run++;
        continue;
      }
      for (let at = i - run; at + 16 <= i; at++) {
        for (const row of this.byHash.get(text.slice(at, at + 16).toLowerCase()) ?? []) wanted.add(row);
      }
      run = 0;
    }
    return [...wanted].sort((a, b) => this.position.get(a)! - this.position.get(b)!);
  }
}
