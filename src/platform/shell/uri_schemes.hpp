#pragma once
// The address schemes of the program's web context: app://localhost/ serves
// the compiled-in interface, frame://localhost/ the same files at an origin of
// their own for frames that show documents with scripts of their own (under a
// policy of its own), asset://localhost/ local files inside the asset scope.
// Requests arrive on the main thread.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/shell/asset_paths.hpp"
#include "platform/shell/embedded_files.hpp"

namespace quorvane::shell {

class UriSchemes {
 public:
  // `reader`: the origin of the program's pages, the only one that may read
  // local files with fetch. `files` and `assets` must outlive this object.
  UriSchemes(FileTable files, const AssetScope& assets, std::string reader)
      : files_(files), assets_(assets), reader_(std::move(reader)) {}
  UriSchemes(const UriSchemes&) = delete;
  UriSchemes& operator=(const UriSchemes&) = delete;

  // Registers the schemes (secure and CORS-enabled) on `context`, which must
  // not outlive this object.
  void register_on(WebKitWebContext* context);

 private:
  static void on_app_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_frame_request(WebKitURISchemeRequest* request, gpointer data);
  enum class Document : unsigned char { interface_page, framed };
  void serve_app(WebKitURISchemeRequest* request) const;
  void serve_frame(WebKitURISchemeRequest* request) const;
  void serve_embedded(WebKitURISchemeRequest* request, std::string_view origin,
                      Document document) const;
  void serve_asset(WebKitURISchemeRequest* request) const;

  FileTable files_;
  const AssetScope& assets_;
  std::string reader_;
};

}  // namespace quorvane::shell
