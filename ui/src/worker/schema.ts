// The schemas of the two D1 databases every account shares. Each `.sql` file
// holds one statement a line; the text sent to D1 is those lines joined with
// nothing between them (the backend reads the same files).
import commentsSchemaFile from "./schema/quorvane_db.sql?raw";
import assetsSchemaFile from "./schema/quorvane_assets_db.sql?raw";

export const D1_DATABASE_NAME = "quorvane_db";
export const D1_ASSETS_DATABASE_NAME = "quorvane_assets_db";

/** The statements of a schema file, in order, each ending with ";". */
export function schemaStatements(file: string): string[] {
  return file
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** `quorvane_db`: comments and contact-form entries, as one text. */
export const D1_DATABASE_SCHEMA = schemaStatements(commentsSchemaFile).join("");

/** `quorvane_assets_db`: the index of the media kept in R2, as one text. */
export const D1_ASSETS_DATABASE_SCHEMA = schemaStatements(assetsSchemaFile).join("");

export const D1_DATABASE_STATEMENTS = schemaStatements(commentsSchemaFile);
export const D1_ASSETS_DATABASE_STATEMENTS = schemaStatements(assetsSchemaFile);
