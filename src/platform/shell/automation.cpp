/*
 * Lets WebDriver sessions drive the program's web view. Once automation is allowed on the context,
 * each session that starts is told the program's name and version, and its request for a view is
 * answered by the driven_view callback. One heap-allocated Automation serves all sessions of the
 * context.
 */
#include "platform/shell/automation.hpp"

#include <utility>

namespace quorvane::shell {
namespace {

struct Automation {
  AutomationInfo info;
  std::function<WebKitWebView*()> driven_view;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Automation*>(data)->driven_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& automation = *static_cast<Automation*>(data);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation.info.application_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(automation.info.version_major),
                                      static_cast<guint64>(automation.info.version_minor),
                                      static_cast<guint64>(automation.info.version_micro));
  webkit_automation_session_set_application_info(session, info);
  // Drops the reference from webkit_application_info_new; the session holds its own.
  webkit_application_info_unref(info);
  // Passes the shared pointer without owning it: the connection on the context frees it, not the
  // session's.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* context, AutomationInfo info,
                      std::function<WebKitWebView*()> driven_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Freed with the context's signal connection.
  auto* automation = new Automation{std::move(info), std::move(driven_view)};
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(on_automation_started), automation,
      [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); }, GConnectFlags{});
}

}  // namespace quorvane::shell
