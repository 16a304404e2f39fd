CREATE TABLE IF NOT EXISTS comments (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, article_id INTEGER NOT NULL, article_type INTEGER NOT NULL, author_name TEXT NOT NULL, email TEXT, content TEXT NOT NULL, created_at INTEGER NOT NULL, ip_address INTEGER, parent_id INTEGER);
CREATE INDEX IF NOT EXISTS idx_comments_project_article ON comments (project_id, article_id, article_type);
CREATE INDEX IF NOT EXISTS idx_comments_ip_created ON comments (ip_address, created_at);
CREATE TABLE IF NOT EXISTS custom_comments (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, form_id INTEGER NOT NULL, author_name TEXT NOT NULL, email TEXT NOT NULL, content TEXT NOT NULL, created_at INTEGER NOT NULL, ip_address INTEGER);
CREATE INDEX IF NOT EXISTS idx_custom_comments_project_form ON custom_comments (project_id, form_id);
CREATE INDEX IF NOT EXISTS idx_custom_comments_ip_created ON custom_comments (ip_address, created_at);
