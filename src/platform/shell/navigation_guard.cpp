#include "platform/shell/navigation_guard.hpp"

#include <memory>
#include <string>

namespace quorvane::shell {
namespace {

NavigationCause cause_of(WebKitNavigationAction* action) {
  const bool by_load =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
      !webkit_navigation_action_is_user_gesture(action);
  return by_load ? NavigationCause::script_or_load : NavigationCause::person;
}

bool refuse(WebKitPolicyDecision* decision) {
  webkit_policy_decision_ignore(decision);
  return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& pages = *static_cast<const PageOrigins*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return refuse(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The one place that tells the top frame's own document from a frame's:
    // the top frame only ever shows the program's pages.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        !may_show_in_top_frame(pages, uri_text(uri))) {
      return refuse(decision);
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!may_navigate(pages, uri_text(uri), cause_of(action))) return refuse(decision);
  return FALSE;
}

struct StartPageReturn {
  const PageOrigins* pages;
  WebKitWebView* view;  // referenced until the idle call has run
};

void return_to_start_page(WebKitWebView* view, const PageOrigins& pages) {
  auto* pending = new StartPageReturn{&pages, WEBKIT_WEB_VIEW(g_object_ref(view))};
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<StartPageReturn> pending(static_cast<StartPageReturn*>(data));
        const char* current = webkit_web_view_get_uri(pending->view);
        if (!may_show_in_top_frame(*pending->pages, uri_text(current))) {
          webkit_web_view_load_uri(pending->view, pending->pages->start_page().c_str());
        }
        g_object_unref(pending->view);
        return G_SOURCE_REMOVE;
      },
      pending);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const auto& pages = *static_cast<const PageOrigins*>(data);
  if (may_show_in_top_frame(pages, uri_text(webkit_web_view_get_uri(view)))) return;
  // Stopped before it commits. A load that committed all the same is replaced
  // by the program's own page once this signal has returned: a new load begun
  // inside the load's own signal is sometimes dropped.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    webkit_web_view_stop_loading(view);
    return;
  }
  return_to_start_page(view, pages);
}

}  // namespace

void guard_navigation(WebKitWebView* view, const PageOrigins& pages) {
  auto* data = const_cast<PageOrigins*>(&pages);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
}

}  // namespace quorvane::shell
