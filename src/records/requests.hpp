#pragma once
// Small records that the interface sends as command arguments.

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace quorvane::records {

struct InternalTemplate {
  std::string id;
  std::string name;
  std::string html;
  std::string template_type;  // "block", "editor_preset", anything else a page template

  friend bool operator==(const InternalTemplate&, const InternalTemplate&) = default;
};

struct ProjectMetadata {
  std::string site_title;  // required
  std::optional<std::string> site_meta_description;
  std::optional<std::string> account_id;
  std::int64_t project_id = 0;  // required
  std::optional<std::string> custom_site_data_json;
  std::optional<std::string> adsense_code;

  friend bool operator==(const ProjectMetadata&, const ProjectMetadata&) = default;
};

struct DeleteProjectOptions {
  bool delete_cloud_worker = false;
  bool delete_cloud_kv_backup = false;
  bool delete_local_blog_data = false;
  bool delete_local_backup_db = false;
  bool delete_cloud_r2_assets = false;

  friend bool operator==(const DeleteProjectOptions&, const DeleteProjectOptions&) = default;
};

// A rectangle in pixels of the source image, from its top-left corner.
struct ImageCropParams {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const ImageCropParams&, const ImageCropParams&) = default;
};

// None keeps that dimension of the cropped image.
struct ImageResizeParams {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;

  friend bool operator==(const ImageResizeParams&, const ImageResizeParams&) = default;
};

Result<InternalTemplate> internal_template_from_value(const json::Value& value);
Result<ProjectMetadata> project_metadata_from_value(const json::Value& value);
Result<DeleteProjectOptions> delete_project_options_from_value(const json::Value& value);
Result<ImageCropParams> image_crop_params_from_value(const json::Value& value);
Result<ImageResizeParams> image_resize_params_from_value(const json::Value& value);

// Readers of the command arguments `metadata`, `options`, `crop` and `resize`.
Result<ProjectMetadata> read_project_metadata_argument(const json::Value& value);
Result<DeleteProjectOptions> read_delete_project_options_argument(const json::Value& value);
Result<ImageCropParams> read_image_crop_argument(const json::Value& value);
Result<ImageResizeParams> read_image_resize_argument(const json::Value& value);

}  // namespace quorvane::records
