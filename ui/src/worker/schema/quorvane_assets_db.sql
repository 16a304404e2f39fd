CREATE TABLE IF NOT EXISTS project_id (project_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL);
CREATE TABLE IF NOT EXISTS r2_assets (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, article_id INTEGER NOT NULL, file_name TEXT UNIQUE NOT NULL, format INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_assets_project_file ON r2_assets (project_id, file_name);
CREATE INDEX IF NOT EXISTS idx_assets_project_article ON r2_assets (project_id, article_id);
