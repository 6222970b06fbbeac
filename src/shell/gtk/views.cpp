/*
 * The WebKitGTK views of the GTK shell. make_context builds one ephemeral web context that answers
 * the page's scheme from the embedded files, so it must run before make_view, whose first view is
 * created on context_ while every later view is related to the first window's view. The attach_*
 * methods connect view and content-manager signals to static handlers that receive the Window by
 * address, so each Window must outlive its view. Those handlers turn WebKit events into the
 * shell's on_* calls, and load_page and native_reload load the page's URL from origin().
 */
#include "shell/gtk/gtk_shell.h"

#include <malloc.h>

#include <optional>
#include <string>

#include "platform/module.h"
#include "shell/assets.h"
#include "shell/guarded.h"

namespace lw {

void GtkShell::make_context() {
  // Pages keep nothing between runs: all state lives in the program's own files.
  context_ = webkit_web_context_new_ephemeral();
  // The web process's own part of the shell sits in a folder beside this module.
  std::string extensions =
      platform::module_folder(reinterpret_cast<const void*>(&lw_shell_create)) + "/lw_web_extensions";
  // The folder is set on the context before any view exists, so the web process loads the
  // extensions when it starts.
  webkit_web_context_set_web_extensions_directory(context_, extensions.c_str());
  // The smallest cache model: the files are local, so caching them only costs memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The shell is passed as user data with no destroy notify, so the context must not outlive this
  // object.
  webkit_web_context_register_uri_scheme(context_, kScheme, &GtkShell::serve_scheme_request, this, nullptr);
  // Secure and CORS-enabled, or the page's module script and fonts are refused.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// The page's files, answered as every shell answers them.
void GtkShell::serve_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  // WebKit may report no method or URI; these fall back to "GET" and an empty URI, so respond
  // always gets text.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // respond builds the status, headers and body that every shell serves alike.
  PageResponse answer = respond(embedded_files(), static_cast<GtkShell*>(self)->origin(),
                                method ? method : "GET", uri ? uri : "");
  GInputStream* stream = g_memory_input_stream_new_from_data(
      answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  // Copied so that each reaches C as a NUL-terminated string.
  std::string reason(answer.reason);
  std::string type(answer.content_type);
  webkit_uri_scheme_response_set_status(response, answer.status, reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The response takes ownership of these headers, so they are not freed here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The Allow header is sent only when respond names the permitted methods.
  if (!answer.allow.empty()) soup_message_headers_append(headers, "Allow", std::string(answer.allow).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Finishing the request gives WebKit its own references, so both local references are dropped.
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShell::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer win) {
  auto* w = static_cast<Window*>(win);
  bool allowed = true;
  // Only navigations and new windows ask the shell; any other decision, such as a response, gets
  // WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view url = uri ? uri : "";
    allowed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? w->shell->on_new_window(*w, url)
                                                                    : w->shell->on_navigation(*w, url);
  }
  // FALSE lets WebKit decide as usual; TRUE after ignoring marks the decision as taken, e.g. a new
  // window the shell refuses.
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* GtkShell::make_view(const std::string& script) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The script keeps to the page's documents itself; the allow-list spares the others it.
  std::string pattern = origin().pattern();
  // A NULL-terminated allow-list holding the single pattern of the page's origin.
  const char* const only_our_page[] = {pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_our_page, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  // The first window's view, when there is one, so that later views join its web process.
  WebKitWebView* related = windows().empty() ? nullptr : window_of(*windows().front()).view;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Two small windows of text gain nothing from a GL compositor, which would cost
  // tens of megabytes of driver in both processes.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A related view shares its web process with the first one.
  GObject* view =
      G_OBJECT(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                      content, "settings", settings, nullptr)
                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                      content, "settings", settings, nullptr));
  // The view holds its own references to the settings and the content manager, so these local ones
  // are dropped.
  g_object_unref(settings);
  g_object_unref(content);
  return WEBKIT_WEB_VIEW(view);
}

void GtkShell::attach_messages(Window& w) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
  // One-way: the page's postMessage returns nothing, and answers go back as messages.
  g_signal_connect(content, "script-message-received::linkward", G_CALLBACK(&GtkShell::message_received), &w);
  webkit_user_content_manager_register_script_message_handler(content, "linkward");
}

void GtkShell::attach_navigation(Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(&GtkShell::decide_policy), &w);
}

void GtkShell::attach_process_failed(Window& w) {
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&GtkShell::web_process_terminated), &w);
}

void GtkShell::attach_loading(Window& w) {
  g_signal_connect(w.view, "load-changed", G_CALLBACK(&GtkShell::load_changed), &w);
}

void GtkShell::load_page(Window& w) { webkit_web_view_load_uri(w.view, origin().url_of(w.def.page).c_str()); }

// Once every page has loaded the instance mostly waits: the heap start-up freed in this
// process goes back to the system then, instead of staying with the allocator for good.
void GtkShell::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer win) {
  auto* w = static_cast<Window*>(win);
  GtkShell* shell = w->shell;
  if (event == WEBKIT_LOAD_COMMITTED) shell->on_page_loading(*w);
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Counts down once per finished load; at zero nothing happens, so reloads after start-up never
  // push the count negative. With two pages, the first finish goes 2 to 1 and returns, and the
  // second goes 1 to 0 and falls through.
  if (shell->pages_loading_ == 0 || --shell->pages_loading_ > 0) return;
  // A one-shot source: one second later malloc_trim(0) runs once and the source removes itself.
  g_timeout_add_seconds(
      1,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void GtkShell::web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer win) {
  auto* w = static_cast<Window*>(win);
  w->shell->on_page_process_gone(*w);
}

void GtkShell::native_reload(ShellWindow& w) { load_page(window_of(w)); }

void GtkShell::message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer win) {
  auto* w = static_cast<Window*>(win);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Anything but a string is handled as an empty message.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  guarded("handle a message of the page",
          [w, &message] { w->shell->on_page_message(*w, message, w->shell->native_document_url(*w)); });
}

std::string GtkShell::native_document_url(ShellWindow& w) {
  const char* uri = webkit_web_view_get_uri(window_of(w).view);
  // The view has no URI before its first load; that case gives an empty string.
  return uri ? uri : "";
}

void GtkShell::native_post_to_page(ShellWindow& w, const std::string& message_json) {
  WebKitWebView* view = window_of(w).view;
  std::string script = receive_call(message_json);
  // The script from receive_call runs with no callback, so its result and any error are dropped.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace lw
