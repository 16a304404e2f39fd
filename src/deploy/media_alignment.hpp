#pragma once
// How the media files of a project's build folder stand against the cloud:
// which local files the cloud lacks, which remote names have no local file, and
// every remote name seen. Names are compared as exact byte strings. Nothing is
// changed, locally or remotely.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

struct AlignmentLists {
  std::vector<std::string> r2_files;
  std::vector<std::string> to_copy;
  std::vector<std::string> to_delete;
};

// The names of the files (links followed) directly in `folder`, in the order
// the folder yields them; empty when it cannot be listed.
std::vector<std::string> local_file_names(const std::filesystem::path& folder);

// The file name of each element of the Worker's asset index that has a text
// `file_name` and an integer `format` within the signed 64-bit range.
std::vector<std::string> indexed_file_names(const json::Value& answer);

// The part after `prefix` of each text `key` longer than the prefix that
// begins with it.
void append_names_under(const json::Array& objects, std::string_view prefix,
                        std::vector<std::string>& names);

AlignmentLists compare_names(std::vector<std::string> local, std::vector<std::string> remote);
json::Value to_json(const AlignmentLists& lists);

// Against the index of the project's deployed Worker (`/api/assets`).
Result<AlignmentLists> verify_alignment_with_worker(std::string_view project_name,
                                                    std::string_view sub_dir);
// Against a listing of the shared bucket under "{project}/{sub_dir}/".
Result<AlignmentLists> verify_alignment_with_bucket(std::string_view project_name,
                                                    std::string_view sub_dir);

}  // namespace quorvane::deploy
