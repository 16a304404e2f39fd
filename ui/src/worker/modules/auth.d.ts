export declare function tokensEqual(left: string, right: string): Promise<boolean>;
export declare function isAuthorized(request: Request, env: { API_SECRET_TOKEN?: unknown }): Promise<boolean>;
