#pragma once
// The two address schemes of the program's web context: app://localhost/ serves
// the compiled-in interface, asset://localhost/ serves local files inside the
// asset scope. Requests arrive on the main thread.

#include <webkit2/webkit2.h>

#include <string>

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

  // Registers both schemes (secure and CORS-enabled) on `context`, which must
  // not outlive this object.
  void register_on(WebKitWebContext* context);

 private:
  static void on_app_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);
  void serve_app(WebKitURISchemeRequest* request) const;
  void serve_asset(WebKitURISchemeRequest* request) const;

  FileTable files_;
  const AssetScope& assets_;
  std::string reader_;
};

}  // namespace quorvane::shell
