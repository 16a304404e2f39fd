/*
 * Turns records into JSON text or generic values and back, using one set of templates for all
 * record types. Each template creates a reader, counter or string and hands it to fields::Kind<T>,
 * which does the work for that type. The template bodies exist only here, so the two macro lists
 * decide which types other sources can link against. The named functions at the end forward to
 * these templates; read_article_argument alone adds checks of its own.
 */
#include "records/records.hpp"

#include "json/text_reader.hpp"
#include "records/tables.hpp"
#include "records/value_reader.hpp"
#include "support/large_blocks.hpp"

namespace quorvane::records {

// The first error ends the read, so a caller gets a whole record or an error, but not a
// half-filled record.
template <class T>
Result<T> from_value(const json::Value& value) {
  ValueReader reader(value);
  // Value-initialised, so members start at the initialisers of their struct: a LayoutConfig begins
  // with site_max_width 1200 before any key is read.
  T out{};
  QV_TRY(fields::Kind<T>::read(reader, out));
  return out;
}

// Same work as from_value under a second name. Plain kinds are instantiated under this name only,
// so use read_field for them outside this source.
template <class T>
Result<T> read_field(const json::Value& value) {
  return from_value<T>(value);
}

template <class T>
Result<T> from_text(std::string_view text) {
  json::TextReader reader(text);
  T out{};
  QV_TRY(fields::Kind<T>::read(reader, out));
  // Runs after the record is complete, so a failure here discards a record that was itself read
  // without error.
  QV_TRY(reader.finish());
  return out;
}

// Writes the record twice: first into a counter that only adds up the size, then into the string.
// That way the string grows at most once before the real write, and text already in it is kept.
template <class T>
void append_json(std::string& out, const T& record) {
  fields::SizeCounter counter;
  fields::Kind<T>::write(counter, record);
  // With 10 bytes in out and 50 counted, this reserves 60, and the hint below covers the span from
  // byte 10 to the end of the capacity. The reserve has to come first because it may move the
  // buffer.
  out.reserve(out.size() + counter.size);
  // A large answer is written into memory the kernel has yet to supply.
  prefer_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  fields::Kind<T>::write(out, record);
}

template <class T>
json::Value to_value(const T& record) {
  return fields::Kind<T>::to_value(record);
}

// Explicit instantiation of all five routines for one record. A new record type needs a line in
// the list below as well as its RecordTraits in tables.hpp; without the line, calls from other
// sources fail at link time.
#define QV_RECORD_API(T)                                \
  template Result<T> from_value<T>(const json::Value&); \
  template Result<T> read_field<T>(const json::Value&); \
  template Result<T> from_text<T>(std::string_view);    \
  template void append_json<T>(std::string&, const T&); \
  template json::Value to_value<T>(const T&);

// Records that occur inside others, such as LayoutRow or DeleteStepResult, are listed too, so they
// can also be read or written by themselves.
QV_RECORD_API(LayoutRow)
QV_RECORD_API(LayoutColumn)
QV_RECORD_API(BlockConfig)
QV_RECORD_API(LayoutConfig)
QV_RECORD_API(Article)
QV_RECORD_API(BlogData)
QV_RECORD_API(Config)
QV_RECORD_API(AccountConfig)
QV_RECORD_API(ProjectStorageConfig)
QV_RECORD_API(InternalTemplate)
QV_RECORD_API(ProjectMetadata)
QV_RECORD_API(DeleteProjectOptions)
QV_RECORD_API(ImageCropParams)
QV_RECORD_API(ImageResizeParams)
QV_RECORD_API(OrphanD1Project)
QV_RECORD_API(R2SyncProgress)
QV_RECORD_API(WorkProgress)
QV_RECORD_API(MediaAssetItem)
QV_RECORD_API(UnusedMediaItem)
QV_RECORD_API(ResolvedAssetFile)
QV_RECORD_API(AssetsSummary)
QV_RECORD_API(StorageSummary)
QV_RECORD_API(DeleteStepResult)
QV_RECORD_API(DeleteProjectReport)

// Plain kinds, for the dispatcher's argument types. Lists of records also write.
#define QV_PLAIN_KIND(T)                                \
  template Result<T> read_field<T>(const json::Value&); \
  template void append_json<T>(std::string&, const T&); \
  template json::Value to_value<T>(const T&);

QV_PLAIN_KIND(std::string)
QV_PLAIN_KIND(bool)
QV_PLAIN_KIND(std::int64_t)
QV_PLAIN_KIND(std::int32_t)
QV_PLAIN_KIND(std::uint32_t)
QV_PLAIN_KIND(std::uint8_t)
QV_PLAIN_KIND(std::uint64_t)
QV_PLAIN_KIND(json::Value)
QV_PLAIN_KIND(TextMap)
QV_PLAIN_KIND(std::vector<std::string>)
QV_PLAIN_KIND(std::vector<std::int64_t>)
QV_PLAIN_KIND(std::vector<std::uint8_t>)
QV_PLAIN_KIND(std::vector<json::Value>)
QV_PLAIN_KIND(std::vector<InternalTemplate>)
QV_PLAIN_KIND(std::vector<MediaAssetItem>)
QV_PLAIN_KIND(std::vector<UnusedMediaItem>)
QV_PLAIN_KIND(std::vector<ResolvedAssetFile>)
QV_PLAIN_KIND(std::vector<StorageSummary>)
QV_PLAIN_KIND(std::vector<OrphanD1Project>)
QV_PLAIN_KIND(std::optional<std::string>)
QV_PLAIN_KIND(std::optional<bool>)
QV_PLAIN_KIND(std::optional<std::int64_t>)
QV_PLAIN_KIND(std::optional<std::int32_t>)
QV_PLAIN_KIND(std::optional<std::uint32_t>)
QV_PLAIN_KIND(std::optional<json::Value>)
QV_PLAIN_KIND(std::optional<TextMap>)
QV_PLAIN_KIND(std::optional<BlogData>)
QV_PLAIN_KIND(std::optional<ProjectMetadata>)

// The named forms.
Result<LayoutConfig> layout_config_from_value(const json::Value& value) {
  return from_value<LayoutConfig>(value);
}
// Appends to out and does not clear it; note that the argument order is the reverse of
// append_json.
void write_layout_config_json(const LayoutConfig& layout, std::string& out) {
  append_json(out, layout);
}
json::Value layout_config_to_value(const LayoutConfig& layout) {
  return to_value(layout);
}

Result<Article> article_from_value(const json::Value& value) {
  return from_value<Article>(value);
}
void article_to_json(const Article& article, std::string& out) {
  append_json(out, article);
}
// An article to save names itself: an object without an id, or an empty list,
// would save a blank row under the default id (0, the home page's). The record
// is read first, so that a wrong value anywhere is refused as the record's own
// reader refuses it; only a record read whole is then refused for its missing
// id, in the words the reader uses for a required field.
Result<Article> read_article_argument(const json::Value& value) {
  QV_TRY_ASSIGN(Article article, from_value<Article>(value));
  // Looks only for the presence of the key; its value has already been judged by the read above.
  if (value.is_object() && value.find("id") == nullptr)
    return fail(std::string("missing field `id`"));
  // Testing for an empty list is enough because id is the first entry of Article's table: any list
  // with one element already supplies it.
  if (value.is_array() && value.as_array().empty()) {
    using Record = fields::Kind<Article>;
    // The wording and the count come from the record's Kind, so they follow the table when fields
    // are added.
    return fail("invalid length 0, expected " + Record::expectation_text() + " with " +
                std::to_string(Record::count) + " elements");
  }
  return article;
}

Result<BlogData> blog_data_from_value(const json::Value& value) {
  return from_value<BlogData>(value);
}
void blog_data_to_json(const BlogData& data, std::string& out) {
  append_json(out, data);
}
// Needs no extra check like the one for articles, since project_id is required in BlogData's table
// and the read itself refuses an object without it.
Result<BlogData> read_blog_data_argument(const json::Value& value) {
  return from_value<BlogData>(value);
}

// Goes through from_text, so errors carry a line and column; config_from_value reads an already
// parsed value and has no position to report.
Result<Config> config_from_json(std::string_view text) {
  return from_text<Config>(text);
}
Result<Config> config_from_value(const json::Value& value) {
  return from_value<Config>(value);
}
std::string config_to_json(const Config& config) {
  return to_json(config);
}
Result<Config> read_config_argument(const json::Value& value) {
  return from_value<Config>(value);
}

Result<AccountConfig> account_config_from_json(std::string_view text) {
  return from_text<AccountConfig>(text);
}
std::string write_account_config_json(const AccountConfig& config) {
  return to_json(config);
}
Result<ProjectStorageConfig> project_storage_config_from_json(std::string_view text) {
  return from_text<ProjectStorageConfig>(text);
}
std::string write_project_storage_config_json(const ProjectStorageConfig& config) {
  return to_json(config);
}

Result<InternalTemplate> internal_template_from_value(const json::Value& value) {
  return from_value<InternalTemplate>(value);
}
Result<ProjectMetadata> project_metadata_from_value(const json::Value& value) {
  return from_value<ProjectMetadata>(value);
}
Result<DeleteProjectOptions> delete_project_options_from_value(const json::Value& value) {
  return from_value<DeleteProjectOptions>(value);
}
Result<ImageCropParams> image_crop_params_from_value(const json::Value& value) {
  return from_value<ImageCropParams>(value);
}
Result<ImageResizeParams> image_resize_params_from_value(const json::Value& value) {
  return from_value<ImageResizeParams>(value);
}
// This and the three argument readers after it give the same results and errors as the matching
// from_value forms above.
Result<ProjectMetadata> read_project_metadata_argument(const json::Value& value) {
  return from_value<ProjectMetadata>(value);
}
Result<DeleteProjectOptions> read_delete_project_options_argument(const json::Value& value) {
  return from_value<DeleteProjectOptions>(value);
}
Result<ImageCropParams> read_image_crop_argument(const json::Value& value) {
  return from_value<ImageCropParams>(value);
}
Result<ImageResizeParams> read_image_resize_argument(const json::Value& value) {
  return from_value<ImageResizeParams>(value);
}

// The steps are written in the order the vector holds them.
std::string write_delete_project_report(const DeleteProjectReport& report) {
  return to_json(report);
}

}  // namespace quorvane::records
