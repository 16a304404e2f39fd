export declare function assetStem(key: string): string;
export declare function handleAssetsRequest(request: Request, env: object, url: URL, authorized: boolean): Promise<Response>;
