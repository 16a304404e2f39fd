/*
 * Reads, writes and removes credentials as items of the desktop's Secret Service, using
 * libsecret's blocking calls. Each operation first checks the lengths of the names it derives from
 * the entry, then builds an attribute table, makes one service call and turns a reported GError
 * into a failure text. Lookup and removal match on the target attribute, while storing writes the
 * user attribute too. A secret passes through remember_secret before it is stored or returned. No
 * state is kept here between calls except the constant schema.
 */
#include "platform/secrets/secrets.hpp"
#include "support/secret_mask.hpp"
#include "support/utf8.hpp"

#include <libsecret/secret.h>

#include <memory>

#include <fmt/format.h>

namespace quorvane::secrets {
namespace {

// The attribute names that every item carries.
constexpr const char* target_attribute = "target";
constexpr const char* user_attribute = "user";

// DONT_MATCH_NAME: items are found by their target, also when another program
// wrote them without our schema name.
const SecretSchema* schema() {
  // Static because libsecret gets a bare pointer to it on every call. The entry with a null name
  // ends the attribute list.
  static const SecretSchema value = {"com.quorvane.app.secrets",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {
                                         {target_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {user_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// unique_ptr skips the deleter for a null pointer, so a call that set no error needs no special
// case.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Frees the table but not its texts, since g_hash_table_new is given no destroy functions for keys
// or values.
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// The bytes that secret_value_get returns belong to the value, so they must be copied out before
// this runs.
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Owns the text copies: the table only points at them.
class Attributes {
 public:
  // An instance must outlive every table made from it, so callers keep it in a named local for the
  // whole service call.
  explicit Attributes(std::string_view entry) : target_(target_name(entry)), user_(entry) {}

  // Only the target: how entries are found and removed.
  TablePtr for_search() const {
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    // GLib takes untyped, non-const pointers; the casts only satisfy its signature and the texts
    // are not changed through them.
    g_hash_table_insert(table.get(), const_cast<char*>(target_attribute),
                        const_cast<char*>(target_.c_str()));
    return table;
  }

  // The search table plus the user attribute, so a stored item always carries the same target that
  // a lookup asks for.
  TablePtr for_store() const {
    TablePtr table = for_search();
    g_hash_table_insert(table.get(), const_cast<char*>(user_attribute),
                        const_cast<char*>(user_.c_str()));
    return table;
  }

 private:
  std::string target_;
  std::string user_;
};

// Failures that mean the service itself cannot be reached: no session bus, no
// daemon answering for the Secret Service name.
bool is_unreachable_service(const GError& error) {
  // Every code of these two domains counts as unreachable. D-Bus errors are sorted by code below,
  // because some of them are answers from a service that is running.
  if (error.domain == G_IO_ERROR || error.domain == G_SPAWN_ERROR) return true;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// A null error is possible: set_secure_key comes here when the store call returns FALSE without
// setting one.
ErrorText service_error_text(const GError* error) {
  if (error == nullptr) return "Platform secure storage failure: unknown error";
  if (is_unreachable_service(*error)) {
    return fmt::format("Couldn't access platform secure storage: {}", error->message);
  }
  return fmt::format("Platform secure storage failure: {}", error->message);
}

ErrorText over_limit_text(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

// The number of UTF-16 code units of a UTF-8 text: four-byte sequences take two.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    // Continuation bytes (10xxxxxx) belong to a character already counted at its lead byte.
    if ((byte & 0xC0) == 0x80) continue;
    // A lead byte from 0xF0 up starts a four-byte sequence, which needs a surrogate pair. "é€😀" is
    // 2 + 3 + 4 bytes and counts 1 + 1 + 2 = 4 units.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The comment limit is the one that bites first. The label adds 27 bytes to the entry (a space,
// two brackets and the 24-byte service name), so 229 bytes give 256 and pass, while 230 give 257
// and fail. Entries over 513 bytes are reported under "user" instead, because that check comes
// first.
Status check_name_limits(std::string_view entry) {
  if (entry.size() > user_limit) return fail(over_limit_text("user", user_limit));
  std::string target = target_name(entry);
  if (target.empty() || target.size() > target_limit) {
    return fail(over_limit_text("target", target_limit));
  }
  // The target alias is always the empty text.
  if (comment_text(entry).size() > comment_limit) {
    return fail(over_limit_text("comment", comment_limit));
  }
  return {};
}

// Two bytes per unit against 2560 allows 1280 units: 1280 ASCII characters, or 640 characters that
// need a surrogate pair. The text names only the attribute and the limit, not the secret.
Status check_secret_limit(std::string_view secret) {
  if (utf16_units(secret) * 2 > password_limit) {
    return fail(over_limit_text("password", password_limit));
  }
  return {};
}

}  // namespace

// Changing this format would leave items already stored under the old target unfindable.
std::string target_name(std::string_view entry) {
  return fmt::format("{}.{}", entry, service_name);
}

std::string comment_text(std::string_view entry) {
  return fmt::format("{} ({})", entry, service_name);
}

// The project "demo" gives "api_token_demo". The prefix takes 10 of the 229 bytes that
// check_name_limits leaves for an entry, so a project name can have up to 219.
std::string project_token_entry(std::string_view project_name) {
  return fmt::format("api_token_{}", project_name);
}

Result<std::optional<std::string>> get_secure_key(std::string_view entry) {
  QV_TRY(check_name_limits(entry));
  Attributes attributes(entry);
  GError* raw_error = nullptr;
  // The temporary search table lives until the end of this statement, which covers the blocking
  // call.
  ValuePtr value(secret_password_lookupv_binary_sync(schema(), attributes.for_search().get(),
                                                     nullptr, &raw_error));
  // Takes ownership straight after the call, so every return below frees the error.
  ErrorPtr error(raw_error);
  if (error) return fail(service_error_text(error.get()));
  // Null without an error means that no item matched, which is a normal result and not a failure.
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built from the reported length, so a NUL byte inside the secret does not cut it short.
  std::string secret(bytes, length);
  if (!is_valid_utf8(secret)) return fail("Password cannot be UTF-8 encoded");
  remember_secret(secret);
  return std::optional<std::string>(std::move(secret));
}

Status set_secure_key(std::string_view entry, std::string_view secret) {
  QV_TRY(check_name_limits(entry));
  QV_TRY(check_secret_limit(secret));
  // Done before the service call, so the secret is registered even when storing it fails.
  remember_secret(secret);
  Attributes attributes(entry);
  // The length is passed explicitly because a string_view need not end in NUL.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  std::string label = comment_text(entry);
  GError* raw_error = nullptr;
  gboolean stored = secret_password_storev_binary_sync(schema(), attributes.for_store().get(),
                                                       SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       value.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  // FALSE counts as a failure even without an error object; service_error_text accepts null for
  // this case.
  if (error || !stored) return fail(service_error_text(error.get()));
  return {};
}

Status delete_secure_key(std::string_view entry) {
  QV_TRY(check_name_limits(entry));
  Attributes attributes(entry);
  GError* raw_error = nullptr;
  // FALSE without an error means nothing matched: a missing entry is success.
  secret_password_clearv_sync(schema(), attributes.for_search().get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (error) return fail(service_error_text(error.get()));
  return {};
}

Result<std::optional<std::string>> load_project_api_token_api(std::string_view project_name) {
  return get_secure_key(project_token_entry(project_name));
}

}  // namespace quorvane::secrets
