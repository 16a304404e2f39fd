export declare function clientAddressBytes(address: string): Uint8Array;
export declare function requestAddressBytes(request: Request): Uint8Array;
export declare const POSTS_PER_MINUTE: number;
