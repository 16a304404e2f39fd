export declare const DEFAULT_AI_MODEL: string;
export declare const OFFERED_AI_MODELS: readonly string[];
export declare function handleAiRequest(request: Request, env: object, model: string, authorized: boolean): Promise<Response>;
