// The site's edge Worker: its script, its deployment configuration and the
// schemas of the databases it uses.
export { buildWorkerScript, DEFAULT_AI_MODEL } from "./script";
export {
  buildWranglerToml,
  errorPageRoutes,
  ASSETS_IGNORE_FILE_NAME,
  ASSETS_IGNORE_TEXT,
  SHARED_ASSETS_BUCKET,
  WORKER_COMPATIBILITY_DATE,
  type WorkerConfigInput,
  type WorkerDelivery,
} from "./wrangler-config";
export {
  D1_DATABASE_NAME,
  D1_ASSETS_DATABASE_NAME,
  D1_DATABASE_SCHEMA,
  D1_ASSETS_DATABASE_SCHEMA,
  D1_DATABASE_STATEMENTS,
  D1_ASSETS_DATABASE_STATEMENTS,
  schemaStatements,
} from "./schema";
