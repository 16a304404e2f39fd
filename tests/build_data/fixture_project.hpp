/*
 * Seeds an open project database with a fixed set of linked rows, all through one SQL text run by
 * a single function. The rows refer to one another by literal ids: article 2 owns a layout, terms
 * and images, while -1 takes the place of an article id for the site-wide layout and its images.
 * The tables and the 'tag' and 'category' taxonomies have to exist before the call. Tests and the
 * golden answer expect these exact literals, so a row changed here usually has to be followed by a
 * change there.
 */
#pragma once
// A small project with one row of every kind the build data reads: each
// article type, drafts and excluded posts, a template, terms of both
// taxonomies, a site-wide layout with background settings, block settings and
// size-variant rows.

#include <gtest/gtest.h>

#include "storage/connection.hpp"

namespace quorvane::testing {

// ASSERT_TRUE compiles only in a function that returns void, so the connection is filled in place
// and nothing is returned. If the SQL fails, the macro records a fatal failure and leaves this
// function alone; the calling test runs on unless it checks for that failure itself.
inline void fill_fixture_project(storage::Connection& db) {
  // Some values overlap so that a merge shows which source wins: SITE_BODY_FONT is "serif" in the
  // translation data and "sans" in the system config, and bg_image and custom_theme appear inside
  // layouts_json as well as beside it. Terms go in before article_terms because the subquery looks
  // up taxonomy_id in the terms row; in the other order it would find no row and yield NULL.
  ASSERT_TRUE(db.execute(R"sql(
    INSERT INTO projects (name, site_title, site_meta_description, account_id, project_id,
                          translation_data_json, image_optimization_json, system_config_json,
                          adsense_code)
    VALUES ('fixture', 'Fixture Blog', 'A site for tests', 'acc1', 42,
            '{"LABEL_TAGS": "Tags", "SITE_BODY_FONT": "serif"}',
            '{"LIMIT_LARGE": 1600, "IMAGE_OPTIMIZATION_FORMAT": "webp"}',
            '{"SITE_BODY_FONT": "sans", "FONT_LOAD_LINK": "", "NESTED": {"b": 1, "a": [2, 1]}}',
            NULL);

    INSERT INTO article_layouts (article_id, layouts_json, background_json, custom_theme)
    VALUES (-1, '{ "site_max_width": 1200, "columns": [ {"width": "1fr", "blocks": ["article-body-1", "recent-posts-2"]} ],
                   "blocks": [ {"id": "article-body-1", "visible": true}, {"id": "recent-posts-2", "visible": true} ],
                   "header_rows": [], "bg_image": "stale", "custom_theme": "from-layout" }',
            '{"bg_image": "aaaaaaaaaaaaaaaa", "bg_size": "cover", "bg_repeat": "no-repeat", "bg_attachment": "fixed"}',
            'dark');

    INSERT INTO articles (id, slug, title, content, date, modified_date, excerpt, status,
                          use_custom_layout, exclude_from_recent, noindex, thumbnail_source,
                          no_thumbnail, article_type, is_direct_html, direct_html) VALUES
      (1, 'home', 'Home', '<p>Welcome "home"</p>', 1700000000, 1700000500, NULL, 1, 0, 0, 0, NULL, 0, 0, 0, NULL),
      (2, 'first-post', 'First post', '<p>Ünïcode' || char(10) || '<img data-hash="bbbbbbbbbbbbbbbb"></p>',
          1700001000, 1700002000, 'The first one', 1, 1, 0, 0, 'bbbbbbbbbbbbbbbb', 0, 1, 0, NULL),
      (3, 'draft', 'Draft', 'not yet', 1700003000, NULL, NULL, 0, 0, 0, 0, NULL, 0, 1, 0, NULL),
      (4, 'hidden', 'Hidden', 'kept out of lists', 1700004000, NULL, NULL, 1, 0, 1, 0, NULL, 0, 1, 0, NULL),
      (5, 'about', 'About', NULL, 1700005000, NULL, NULL, 1, 0, 0, 1, NULL, 0, 2, 1, '<html><body>About</body></html>'),
      (6, 'second-post', 'Second post', '<p>Two</p>', 1700006000, NULL, 'Short', 1, 0, 0, 0, NULL, 1, 1, 0, NULL),
      (7, 'tpl', 'A template', '<p>template</p>', 1700007000, NULL, NULL, 1, 0, 0, 0, NULL, 0, 3, 0, NULL);

    INSERT INTO article_layouts (article_id, layouts_json, background_json, custom_theme)
    VALUES (2, '{"columns": [], "blocks": []}', NULL, NULL);

    INSERT INTO terms (id, taxonomy_id, name) VALUES
      (1, (SELECT id FROM taxonomies WHERE key = 'tag'), 'news'),
      (2, (SELECT id FROM taxonomies WHERE key = 'tag'), 'release'),
      (3, (SELECT id FROM taxonomies WHERE key = 'category'), 'updates');
    INSERT INTO article_terms (article_id, taxonomy_id, term_id)
      SELECT article_id, (SELECT taxonomy_id FROM terms WHERE id = term_id), term_id FROM (
        SELECT 2 AS article_id, 1 AS term_id UNION ALL SELECT 2, 2 UNION ALL SELECT 2, 3
        UNION ALL SELECT 3, 1 UNION ALL SELECT 4, 1 UNION ALL SELECT 5, 1 UNION ALL SELECT 6, 1
        UNION ALL SELECT 7, 1);

    INSERT INTO block_instances (block_id, instance_number, settings_json) VALUES
      (3, 1, '{"title": "Recent"}'), (5, 2, '{"html":"<b>x</b>"}');

    INSERT INTO assets_dictionary (id, asset_hash, target_width, target_format) VALUES
      (1, 'aaaaaaaaaaaaaaaa', 2400, 1), (2, 'bbbbbbbbbbbbbbbb', 2400, 3);
    INSERT INTO project_assets (article_id, asset_id, size, target_width, target_format,
                                target_height) VALUES
      (-1, 1, 1, 1200, 1, 900), (-1, 1, 2, 800, 1, 600), (2, 2, 1, 1200, 1, NULL),
      (2, 2, 4, 2400, 3, 1800);
  )sql"));
}

}  // namespace quorvane::testing
