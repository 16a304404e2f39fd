// Bytes as base64 text, the compact form of a byte argument: a list of numbers
// takes about four characters a byte to send and far more memory to read.

/** Standard base64 with padding. Encodes in slices: a photo of tens of megabytes would overflow one call's arguments. */
export function bytesToBase64(bytes: ArrayLike<number>): string {
  const view = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  const slice = 0x8000;
  const parts: string[] = [];
  for (let start = 0; start < view.length; start += slice) parts.push(String.fromCharCode(...view.subarray(start, start + slice)));
  return btoa(parts.join(""));
}
