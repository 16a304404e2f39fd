#include "platform/shell/uri_schemes.hpp"

#include <filesystem>
#include <string_view>

#include "platform/shell/bridge_channel.hpp"
#include "platform/shell/gobject_ptr.hpp"
#include "platform/shell/navigation_policy.hpp"

namespace quorvane::shell {
namespace {

// The interface's own pages run only the program's script files, plus the
// script elements the interface itself makes with the page's nonce (the
// compiled-in block panels); no inline script or inline event handler of
// anything shown in them ever runs. What the policy also shuts out: plugins,
// foreign base addresses, form posts, framing of the interface by other pages.
// Documents with scripts of their own are shown in frames from the frame
// scheme, under `frame_policy`.
constexpr std::string_view page_policy_before_nonce =
    "default-src 'self'; script-src 'self' 'nonce-";
constexpr std::string_view page_policy_after_nonce =
    "'; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src 'self' data: https://fonts.gstatic.com; "
    "img-src 'self' asset: data: blob: https:; "
    "media-src 'self' asset: blob: https:; "
    "connect-src 'self' asset: https:; "
    "frame-src 'self' frame: asset: data: blob: about: https:; "
    "worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'self'";

// Previewed pages, block panels and direct-HTML pages carry inline scripts
// and handlers of their own. They run at the frame scheme's origin (in
// sandboxed frames, an opaque one), never the interface's, so they reach
// neither its document nor its command bridge.
constexpr std::string_view frame_policy =
    "default-src 'self'; "
    "script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src 'self' data: https://fonts.gstatic.com; "
    "img-src 'self' asset: data: blob: https:; "
    "media-src 'self' asset: blob: https:; "
    "connect-src 'self' asset: https:; "
    "frame-src 'self' asset: data: blob: about: https:; "
    "worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'self'; form-action 'none'";

// The placeholder that the interface's build writes where the page's nonce goes.
constexpr std::string_view nonce_placeholder = "QUORVANE_SCRIPT_NONCE";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

SoupMessageHeaders* response_headers() {
  return soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
}

// `reader`: the origin that may read the answer with fetch, or empty.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& reader = {}) {
  static constexpr char body[] = "Not Found";
  auto bytes = g_bytes_new_static(body, sizeof body - 1);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), sizeof body - 1));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  if (!reader.empty()) {
    auto* headers = response_headers();
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", reader.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void UriSchemes::register_on(WebKitWebContext* context) {
  auto* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // Secure, or the interface's pages could not frame it; not CORS-enabled:
  // nothing reads its answers with fetch.
  webkit_security_manager_register_uri_scheme_as_secure(security, "frame");
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, "frame", on_frame_request, this, nullptr);
}

void UriSchemes::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<const UriSchemes*>(data)->serve_app(request);
}

void UriSchemes::on_frame_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<const UriSchemes*>(data)->serve_frame(request);
}

void UriSchemes::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<const UriSchemes*>(data)->serve_asset(request);
}

void UriSchemes::serve_app(WebKitURISchemeRequest* request) const {
  serve_embedded(request, app_origin, Document::interface_page);
}

void UriSchemes::serve_frame(WebKitURISchemeRequest* request) const {
  serve_embedded(request, frame_origin, Document::framed);
}

void UriSchemes::serve_embedded(WebKitURISchemeRequest* request, std::string_view origin,
                                Document document) const {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_of(uri) != origin) return finish_not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* file = find_file(files_, path);
  if (!file) return finish_not_found(request);
  auto bytes = decompress(*file);
  if (!bytes) return finish_not_found(request);
  std::string policy(frame_policy);
  if (document == Document::interface_page) {
    // A fresh nonce for every page load: a page's nonce says nothing about
    // the next one's.
    const std::string nonce = new_bridge_token();
    if (path.ends_with(".html")) replace_all(*bytes, nonce_placeholder, nonce);
    policy = std::string(page_policy_before_nonce) + nonce + std::string(page_policy_after_nonce);
  }
  auto* heap = new std::string(std::move(*bytes));
  auto* gbytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  const auto length = static_cast<gint64>(heap->size());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(gbytes));
  g_bytes_unref(gbytes);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string type(content_type_for(path));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  auto* headers = response_headers();
  // The header list replaces the response's own type, and with nosniff a
  // style sheet without its type is dropped: name the type here too.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void UriSchemes::serve_asset(WebKitURISchemeRequest* request) const {
  const auto not_found = [&] { finish_not_found(request, reader_); };
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_of(uri) != asset_origin) return not_found();
  std::string_view rest = std::string_view(uri).substr(asset_origin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto requested = path_of_asset_request(rest);
  if (!requested) return not_found();
  auto resolved = assets_.resolve(*requested);
  if (!resolved) return not_found();
  std::error_code error;
  const auto size = std::filesystem::file_size(*resolved, error);
  if (error) return not_found();
  auto file = adopt(g_file_new_for_path(resolved->c_str()));
  auto stream = adopt(g_file_read(file.get(), nullptr, nullptr));
  if (!stream) return not_found();
  auto response = adopt(
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string type(content_type_for(resolved->filename().string()));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  auto* headers = response_headers();
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", reader_.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace quorvane::shell
