#pragma once
// The web engine, loaded when the main window's process starts rather than linked into the
// program: the tray and the headless program never pay for mapping it (tens of megabytes), and
// only the main window's process ever holds it.

#include <webkit2/webkit2.h>

#include <string>

namespace tallyhawk {

#define TALLYHAWK_WEBKIT_FUNCTIONS(X)                             \
  X(webkit_web_view_get_type)                                     \
  X(webkit_navigation_policy_decision_get_type)                   \
  X(webkit_website_data_manager_new)                              \
  X(webkit_web_context_new_with_website_data_manager)             \
  X(webkit_web_context_register_uri_scheme)                       \
  X(webkit_web_context_get_security_manager)                      \
  X(webkit_web_context_set_preferred_languages)                   \
  X(webkit_security_manager_register_uri_scheme_as_secure)        \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled)  \
  X(webkit_uri_scheme_request_get_uri)                            \
  X(webkit_uri_scheme_request_finish_with_response)               \
  X(webkit_uri_scheme_response_new)                               \
  X(webkit_uri_scheme_response_set_status)                        \
  X(webkit_uri_scheme_response_set_content_type)                  \
  X(webkit_uri_scheme_response_set_http_headers)                  \
  X(webkit_user_content_manager_new)                              \
  X(webkit_user_content_manager_add_script)                       \
  X(webkit_user_content_manager_register_script_message_handler)  \
  X(webkit_user_script_new)                                       \
  X(webkit_user_script_unref)                                     \
  X(webkit_javascript_result_get_js_value)                        \
  X(webkit_web_view_get_settings)                                 \
  X(webkit_web_view_set_background_color)                         \
  X(webkit_web_view_load_uri)                                     \
  X(webkit_web_view_evaluate_javascript)                          \
  X(webkit_web_view_evaluate_javascript_finish)                   \
  X(webkit_settings_set_enable_developer_extras)                  \
  X(webkit_settings_set_javascript_can_open_windows_automatically) \
  X(webkit_navigation_policy_decision_get_navigation_action)      \
  X(webkit_navigation_action_get_request)                         \
  X(webkit_uri_request_get_uri)                                   \
  X(webkit_policy_decision_use)                                   \
  X(webkit_policy_decision_ignore)                                \
  X(jsc_value_is_string)                                          \
  X(jsc_value_to_string)                                          \
  X(soup_message_headers_new)                                     \
  X(soup_message_headers_append)

struct WebKitApi {
#define TALLYHAWK_WEBKIT_MEMBER(name) decltype(&::name) name = nullptr;
  TALLYHAWK_WEBKIT_FUNCTIONS(TALLYHAWK_WEBKIT_MEMBER)
#undef TALLYHAWK_WEBKIT_MEMBER
};

// Loads the engine once; null, with the reason in `error`, when it is not installed or lacks a
// function the window uses.
const WebKitApi* load_webkit(std::string& error);
// The engine once loaded (the main window's process only).
const WebKitApi& webkit();

}  // namespace tallyhawk
