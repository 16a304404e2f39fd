/*
 * Holds the event names, status words, error texts and log lines as compile-time string views, so
 * that callers share one spelling. Texts with "{}" are patterns for fmt::format: callers supply
 * the values by position, so the number and order of the placeholders are part of each constant's
 * contract. Texts without placeholders are used as they stand or extended by the caller, as the
 * deletion does with its refusal.
 */
#pragma once
// The fixed texts of the media tools: event names, error texts and the lines
// of the audit log, kept together so that the interface and the tests read the
// same words the commands write.

#include <string_view>

namespace quorvane::media_tools::texts {

// Events and their step numbers. The interface maps both events through one
// list of labels, so the audit counts 1 to 7 and the repair 8 to 11.
inline constexpr std::string_view audit_progress_event = "asset-audit-progress";
inline constexpr std::string_view fix_progress_event = "asset-fix-progress";

// Worker asset list failures.
inline constexpr std::string_view token_missing = "ERR_D1_AUTH_TOKEN_MISSING";
inline constexpr std::string_view subdomain_missing = "ERR_D1_SUBDOMAIN_MISSING";
inline constexpr std::string_view client_creation_failed = "ERR_D1_CLIENT_CREATION_FAILED: {}";
// Serves both a request that got no answer and a subdomain refused before sending; the latter
// passes a fixed explanation instead of the subdomain itself.
inline constexpr std::string_view connection_failed = "ERR_D1_CONNECTION_FAILED: {}";
// Takes status, reason and response body in that order, as in "ERR_D1_API_ERROR_HTTP_404 Not
// Found: …".
inline constexpr std::string_view api_error_http = "ERR_D1_API_ERROR_HTTP_{} {}: {}";
// Fills the reason slot when the response carries none, as happens with HTTP/2, which has no
// reason phrase.
inline constexpr std::string_view unknown_status_reason = "<unknown status code>";
inline constexpr std::string_view parsing_failed = "ERR_D1_RESPONSE_PARSING_FAILED: {}";
// Receives the rendering of the whole JSON value, so a body of {"k":5} ends the text with Object
// {"k": Number(5)}.
inline constexpr std::string_view format_mismatch = "ERR_D1_RESPONSE_FORMAT_MISMATCH: {}";
inline constexpr std::string_view invalid_project_name = "ERR_D1_INVALID_PROJECT_NAME: {}";

// Worker asset list log lines.
inline constexpr std::string_view worker_fetch_done =
    "--- [D1_AUDIT_SYNC] 本番D1アセット情報の全件フェッチ成功 ---";
// Receives the full address with its query; the token travels in a header and so does not appear
// in the log.
inline constexpr std::string_view worker_endpoint = "  - エンドポイント: {}";
// Filled with the size of a set, so three records of which two share a file name are logged as 2.
inline constexpr std::string_view worker_record_count = "  - 取得レコード総数: {}件";

// Audit log lines.
inline constexpr std::string_view stored_rows_loaded =
    "--- [DB_LOAD] project_assets 全件ロード (合計 {} 件) ---";
inline constexpr std::string_view stored_row =
    "  - DBレコード: article_id={}, asset_id={}, size={}";
inline constexpr std::string_view headline_body =
    "▶ 比較検証 [記事内画像] (記事ID: {}): hash={}, size={}";
// Takes five values: the block's name, its number, a further label, then hash and size. The first
// three have the same layout as block_title, so a change to one is best made in both.
inline constexpr std::string_view headline_block =
    "▶ 比較検証 [ブロック内画像] (ブロック名: {} No.{} - {}): hash={}, size={}";
inline constexpr std::string_view headline_background =
    "▶ 比較検証 [背景画像] (対象: {}): hash={}, size={}";
inline constexpr std::string_view headline_favicon = "▶ 比較検証 [ファビコン]: hash={}, size={}";
// The arrow lines from here on are indented to sit under the "▶" headline they belong to.
inline constexpr std::string_view in_dictionary =
    "  -> アセット辞書にハッシュ存在: asset_id={}, format={}";
inline constexpr std::string_view row_matches =
    "  -> [一致] project_assetsに同一キーのレコードが存在します。";
inline constexpr std::string_view row_missing =
    "  -> [不一致] project_assetsに同一キーのレコードが存在しません。";
inline constexpr std::string_view file_present =
    "  -> [確認] ローカルディスク上に物理ファイルが実在します。";
inline constexpr std::string_view file_absent =
    "  -> [欠損] ローカルディスク上に物理ファイルが存在しません。";
inline constexpr std::string_view not_in_dictionary =
    "  -> [未登録] アセット辞書(assets_dictionary)にハッシュが登録されていません。";
// Stands on its own with its own "▶", since it starts from a stored row and not from an image
// found in use; the last of its five values is the verdict.
inline constexpr std::string_view orphan_check =
    "▶ 孤立監査 [DB登録レコード]: article_id={}, asset_id={}, size={}, hash={} ➔ 使用中判定: {}";

// Source titles the interface translates.
inline constexpr std::string_view global_background_title = "LABEL_GLOBAL_BACKGROUND";
// Only the part before the colon can be a fixed label; what follows is filled in per item.
inline constexpr std::string_view individual_background_title = "LABEL_INDIVIDUAL_BACKGROUND:{}";
inline constexpr std::string_view favicon_title = "LABEL_FAVICON_RAW";
inline constexpr std::string_view block_title = "{} (No.{}) - {}";

// Audit statuses.
inline constexpr std::string_view registered = "registered";
inline constexpr std::string_view unregistered = "unregistered";
inline constexpr std::string_view not_used = "not_used";
// A full sentence, unlike the single-word statuses around it.
inline constexpr std::string_view worker_index_absent =
    "The site keeps no image index in its Worker (local delivery, or not yet published): "
    "only the local records and files are checked.";
inline constexpr std::string_view exists = "exists";
inline constexpr std::string_view missing = "missing";

// The repair could not remove every variant file that no reference expects.
inline constexpr std::string_view fix_incomplete = "ERR_ASSET_FIX_INCOMPLETE: {}";

// Image editor, optimiser and preview.
inline constexpr std::string_view invalid_path = "Invalid path";
inline constexpr std::string_view invalid_image_path = "Invalid image path";
inline constexpr std::string_view source_not_found = "Source image file not found: {}";
inline constexpr std::string_view file_not_found = "File not found";
inline constexpr std::string_view empty_image = "The image has no pixels: {} × {}";
inline constexpr std::string_view image_too_large =
    "Image of {} × {} pixels exceeds the limit of {} pixels";
inline constexpr std::string_view preview_prefix = "temp_compare_preview_";
// Ends with the dot, so the extension is appended directly: "photo", this suffix and "png" make
// "photo_cropped.png".
inline constexpr std::string_view cropped_suffix = "_cropped.";

// Media deletion.
inline constexpr std::string_view asset_in_use = "ERR_ASSET_IN_USE:";
// Used for a refused file name and a refused sub-folder alike; the quoted value shows which it
// was.
inline constexpr std::string_view invalid_media_name = "Invalid file name or folder: {}";
// The file name comes first and the project second; swapping them would still compile.
inline constexpr std::string_view delete_start =
    "[DELETE_AUDIT] Starting deletion of asset: \"{}\" in project: \"{}\"";
inline constexpr std::string_view delete_database = "[DELETE_AUDIT] Database cleanup took: {}ms";
inline constexpr std::string_view delete_main_file =
    "[DELETE_AUDIT] Main file physical deletion took: {}ms";
// Printed after the main file step in each deletion that gets that far, because the deletion
// touches only local rows and files.
inline constexpr std::string_view delete_skip_r2 =
    "[DELETE_AUDIT] Skipping R2 main object delete as requested (deferred to deploy phase)";
// This line and the cache line appear only when the file name yields an asset hash.
inline constexpr std::string_view delete_sub_files =
    "[DELETE_AUDIT] Sub files scanning & deletion took: {}ms";
inline constexpr std::string_view delete_cache_files =
    "[DELETE_AUDIT] Cache files deletion took: {}ms";
// Written last, so it is absent when a deletion was refused or stopped by an error; its time
// includes the usage check.
inline constexpr std::string_view delete_overall =
    "[DELETE_AUDIT] Overall asset deletion finished in {}ms";

// Media cache clean-up.
inline constexpr std::string_view cleanup_removal_failed =
    "ERR_MEDIA_CLEANUP_INCOMPLETE: {} of {} unused files could not be removed: {}";

}  // namespace quorvane::media_tools::texts
