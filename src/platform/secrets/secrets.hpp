#pragma once
// The credential store: one Secret Service item per entry, under the schema
// `com.quorvane.app.secrets`. There is no plain-text fallback: when the service
// cannot be reached every operation fails with
// "Couldn't access platform secure storage: {}".
//
// An item carries the attributes `target` ("<entry>.com.quorvane.app.secrets")
// and `user` (the entry name); items are found by `target` alone, whoever wrote
// them. Names and secrets are used exactly as given. Secrets never appear in an
// error text.
//
// Every routine is one blocking call of the service; callable from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::secrets {

inline constexpr std::string_view service_name = "com.quorvane.app.secrets";

inline constexpr std::string_view gemini_key_entry = "gemini_api_key";
inline constexpr std::string_view chatgpt_key_entry = "chatgpt_api_key";
// The bearer token of the installation's update feed.
inline constexpr std::string_view update_feed_token_entry = "update_feed_token";

// The interface shows this in place of a stored key; sent back, it changes nothing.
inline constexpr std::string_view stored_key_placeholder = "********";

// Limits, checked before the service is called (names in UTF-8 bytes, the secret
// in UTF-16 code units times two).
inline constexpr std::size_t user_limit = 513;
inline constexpr std::size_t target_limit = 32767;
inline constexpr std::size_t target_alias_limit = 256;
inline constexpr std::size_t comment_limit = 256;
inline constexpr std::size_t password_limit = 2560;

// "<entry>.com.quorvane.app.secrets": how an entry is found.
std::string target_name(std::string_view entry);
// The item's label, a text naming the service and the entry.
std::string comment_text(std::string_view entry);
// "api_token_" followed by the project name: the project's Worker token.
std::string project_token_entry(std::string_view project_name);

// The stored text of `entry`; none when there is no such entry. Fails with the
// over-limit text, "Password cannot be UTF-8 encoded" for a stored secret that is
// not UTF-8, or the service's failure.
Result<std::optional<std::string>> get_secure_key(std::string_view entry);

// Creates `entry` or replaces its secret. A violated limit writes nothing.
Status set_secure_key(std::string_view entry, std::string_view secret);

// Removes `entry` (every item with its target). A missing entry is success; a
// service failure is reported.
Status delete_secure_key(std::string_view entry);

// A project's Worker token: the text, none when none is stored, or the failure.
Result<std::optional<std::string>> load_project_api_token_api(std::string_view project_name);

}  // namespace quorvane::secrets
