/*
 * Builds the GTK window around a WebKitGTK view of the web app and carries traffic both ways.
 * Opening it wires up the message handler, the view on the shared context and the signal handlers,
 * and only then shows the window and loads the start address. After that, control arrives through
 * signals on the GTK main loop: page messages, refused navigations, closing and engine failures
 * leave through the hooks, while scripts coming in wait until the first load has finished.
 * Destroying the window clears the window and view pointers, which later calls check before they
 * touch a widget.
 */
#include "frontend/gtk/main_window.h"

#include "frontend/gtk/icons.h"
#include "frontend/gtk/present.h"
#include "frontend/gtk/webkit_api.h"

#include <algorithm>
#include <utility>

#include "bridge/assets.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/identity.h"
#include "shell/paths.h"
#include "ui/main_window_placement.h"
#include "ui/tray_icon.h"

namespace tallyhawk {

namespace {
// Neither the property nor the frozen object can be replaced by the page's scripts. String(s)
// turns each posted value into a string, the one type the native handler accepts.
constexpr const char* kIpcScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => { "
    "window.webkit.messageHandlers.ipc.postMessage(String(s)); } }) });";

// Where the view keeps the page's storage (its theme among it) between runs.
std::filesystem::path profile_folder() {
  if (auto local = platform::local_app_data_dir()) return *local / std::string(kDataDirName) / "webview";
  return data_dir() / std::string(kDataDirName) / "webview";
}

std::filesystem::path cache_folder() {
  return std::filesystem::path(g_get_user_cache_dir()) / std::string(kDataDirName) / "webview";
}

// Answers a request for the "app" scheme from the assets in memory. The asset's status and headers
// are passed through, so an answer other than 200 still reaches the page as a response with a "Not
// Found" reason.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto answer = bridge::serve_app_asset(webkit().webkit_uri_scheme_request_get_uri(request));
  // The bytes are the program's own and live as long as it does: nothing to copy or free.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit().webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit().webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  SoupMessageHeaders* headers = webkit().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    webkit().soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The type is also set on the response itself, besides going out as a header. The comparison
    // is case-sensitive, so the asset has to spell the name exactly this way.
    if (name == "Content-Type") webkit().webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  // The response takes over the headers here, which is why they are not released below with the
  // response and the stream.
  webkit().webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit().webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// "de_DE.UTF-8" -> "de-DE": the language the view reports to the page and uses for its own texts.
std::string web_language(std::string locale) {
  // Cuts at the first dot or at sign; with neither, the whole name is kept. "sr_RS@latin" becomes
  // "sr-RS", while "C.UTF-8" is cut to "C" and so yields an empty string.
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::replace(locale.begin(), locale.end(), '_', '-');
  return locale == "C" || locale == "POSIX" ? "" : locale;
}

// One context for the life of the process: a scheme can be registered with it only once.
WebKitWebContext* shared_context() {
  static WebKitWebContext* context = [] {
    const auto folder = profile_folder();
    (void)platform::create_private_directories(folder);
    // The engine's cache is not the player's data: it goes where the desktop keeps caches (and
    // clears them), out of the data folder that backups copy. Earlier builds kept it there.
    const auto cache = cache_folder();
    (void)platform::create_private_directories(cache);
    // A missing folder is no error for remove_all, and other failures land in ec and are ignored:
    // leftovers of the old cache must not keep the window from opening.
    std::error_code ec;
    std::filesystem::remove_all(folder / "cache", ec);
    WebKitWebsiteDataManager* data = webkit().webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* ctx = webkit().webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);
    // Registered while the context is being made, so the scheme is known before a view using this
    // context can load an address.
    webkit().webkit_web_context_register_uri_scheme(ctx, "app", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit().webkit_web_context_get_security_manager(ctx);
    webkit().webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit().webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    // With an empty language nothing is set, and the engine keeps its own default.
    if (const auto language = web_language(platform::user_locale_name()); !language.empty()) {
      const gchar* languages[] = {language.c_str(), nullptr};
      webkit().webkit_web_context_set_preferred_languages(ctx, languages);
    }
    return ctx;
  }();
  return context;
}

// Completes the sentence "the web process ..." in the message for on_broken.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    default:
      return "was ended";
  }
}
}  // namespace

MainWindow::MainWindow(Hooks hooks) : hooks_(std::move(hooks)) {}

// Everything that can fail is in build, so the constructor cannot leave a half-made window
// unreported. When build fails, the destructor cleans up whatever window_ still holds. The signal
// handlers keep a raw pointer to this object, which stays valid because it is on the heap and is
// neither copied nor moved.
std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::open(Hooks hooks) {
  std::unique_ptr<MainWindow> w(new MainWindow(std::move(hooks)));
  if (auto built = w->build(); !built) return std::unexpected(built.error());
  return w;
}

std::expected<void, std::string> MainWindow::build() {
  // The engine's functions are reached through webkit(), so loading them comes before anything
  // else; on failure no window has been made yet.
  if (std::string missing; load_webkit(missing) == nullptr)
    return std::unexpected("WebView2 is not available: " + missing);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr)
    return std::unexpected(std::string("cannot create the main window: GTK made no window"));
  gtk_window_set_title(GTK_WINDOW(window_), "Tallyhawk");
  // The page's own background from the first frame, the window's as well as the view's: no white
  // flash while the engine starts.
  {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0c0e15; }", -1, nullptr);
    // Attached to this window's own style context, so the rule does not reach other widgets.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  set_window_icons(GTK_WINDOW(window_));
  // Done before the window is shown, so that it first appears with its size and position already
  // set.
  place();

  WebKitUserContentManager* content = webkit().webkit_user_content_manager_new();
  // Injected at document start, so window.ipc exists before the page's own scripts run, and only
  // in the top frame, so embedded frames do not get it.
  WebKitUserScript* script =
      webkit().webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit().webkit_user_content_manager_add_script(content, script);
  webkit().webkit_user_script_unref(script);
  webkit().webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(content, "script-message-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     JSCValue* value = webkit().webkit_javascript_result_get_js_value(result);
                     // A page can also post to the message handler directly, without the String()
                     // of the ipc wrapper, so other types are dropped here.
                     if (!webkit().jsc_value_is_string(value)) return;
                     // This is a fresh copy that must be freed; the value itself belongs to the
                     // result and is not released.
                     gchar* text = webkit().jsc_value_to_string(value);
                     static_cast<MainWindow*>(self)->hooks_.on_message(text);
                     g_free(text);
                   }),
                   this);

  // Both the context and the content manager can be given only at construction, hence g_object_new
  // instead of a plain constructor call.
  view_ = static_cast<WebKitWebView*>(g_object_new(webkit().webkit_web_view_get_type(), "web-context", shared_context(),
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (view_ == nullptr) {
    gtk_widget_destroy(window_);
    // The destroy handler that normally clears window_ is not connected yet. Without this line the
    // destructor would destroy the same window a second time.
    window_ = nullptr;
    return std::unexpected(std::string("WebView2 is not available: WebKitGTK made no view"));
  }
  {
    // The same colour as #0c0e15 in the style sheet above, with channels scaled to 0..1: 0x0c is
    // 12, and 12 / 255 is about 0.047.
    const GdkRGBA background{0x0c / 255.0, 0x0e / 255.0, 0x15 / 255.0, 1.0};
    webkit().webkit_web_view_set_background_color(view_, &background);
  }
  WebKitSettings* settings = webkit().webkit_web_view_get_settings(view_);
  webkit().webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A script's window.open must reach the new-window rule (refused, handed to the browser)
  // instead of being swallowed by the pop-up blocker.
  webkit().webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  g_signal_connect(
      view_, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer self) -> gboolean {
        // FALSE leaves other decisions, such as those on responses, to WebKit's default; TRUE
        // below means the decision has been made here.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
          return FALSE;
        WebKitNavigationAction* action = webkit().webkit_navigation_policy_decision_get_navigation_action(
            reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
        const std::string address = webkit().webkit_uri_request_get_uri(webkit().webkit_navigation_action_get_request(action));
        // The type is tested as well: a request for a new window is refused even for an address
        // that allow_navigation would accept, and goes out through on_leave.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && bridge::allow_navigation(address)) {
          webkit().webkit_policy_decision_use(decision);
          return TRUE;
        }
        webkit().webkit_policy_decision_ignore(decision);
        static_cast<MainWindow*>(self)->hooks_.on_leave(address);
        return TRUE;
      }),
      this);
  // A script's window.open comes here rather than through the policy above: no window is ever
  // made, and the address goes to the browser like a link's.
  g_signal_connect(
      view_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
        if (const char* uri = webkit().webkit_uri_request_get_uri(webkit().webkit_navigation_action_get_request(action));
            uri != nullptr && *uri != '\0')
          static_cast<MainWindow*>(self)->hooks_.on_leave(uri);
        // Null tells WebKit that no new view was made, so the script's request ends here.
        return nullptr;
      }),
      this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     // Only the first finished load counts. loaded_ is never reset, so a later
                     // load neither calls on_loaded again nor makes scripts wait.
                     if (event != WEBKIT_LOAD_FINISHED || self->loaded_) return;
                     // Set before the hook runs: a run_script call made from on_loaded goes
                     // straight to the page, ahead of the waiting scripts.
                     self->loaded_ = true;
                     if (self->hooks_.on_loaded) self->hooks_.on_loaded();
                     // The list is emptied before the first script runs, and the scripts go out in
                     // the order they came in.
                     for (const auto& waiting : std::exchange(self->pending_, {})) self->evaluate(waiting);
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     const std::string why = std::string("the web process ") + termination_text(reason);
                     // The wording depends on whether the page ever loaded. A crash before that
                     // reads "WebView2 is not available: the web process crashed before the page
                     // loaded"; a later one reads "main window: the web process crashed".
                     self->hooks_.on_broken(self->loaded_ ? "main window: " + why
                                                          : "WebView2 is not available: " + why +
                                                                " before the page loaded");
                   }),
                   this);
  g_signal_connect_swapped(window_, "delete-event", G_CALLBACK(+[](MainWindow* self) -> gboolean {
                             // Called while window_ and view_ are still valid; returning FALSE
                             // then lets GTK destroy the window, which runs the handler below.
                             self->hooks_.on_closed();
                             return FALSE;  // the window goes; the rest is torn down by the close signal
                           }),
                           this);
  // Runs however the window is destroyed. With both pointers null, the destructor does not destroy
  // it again, and bring_forward, run_script and set_covered do nothing.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                   }),
                   this);

  // A window covered by another (a game in front of it) draws nothing the player sees: what
  // moves on the page holds still until it shows again.
  gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "visibility-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventVisibility* event, gpointer self) -> gboolean {
                     // A partly covered window counts as visible; only full cover holds the page
                     // still.
                     static_cast<MainWindow*>(self)->set_covered(event->state == GDK_VISIBILITY_FULLY_OBSCURED);
                     return FALSE;
                   }),
                   this);
  // This comes with every mapping, not just the first; fit_frame itself sees to it that it acts
  // once.
  g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->fit_frame();
                     return FALSE;
                   }),
                   this);
  // The window takes ownership of the view here, so destroying the window is enough to release
  // both.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  // Loading starts only after all handlers are connected, so no policy decision or load event of
  // the first page is missed.
  webkit().webkit_web_view_load_uri(view_, bridge::kStartAddress.data());
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

void MainWindow::place() {
  // The work area of the monitor the window opens on: where the pointer is, as window managers
  // place new windows; the primary one without a pointer.
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (display != nullptr) {
    if (GdkSeat* seat = gdk_display_get_default_seat(display); seat != nullptr && gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    // The fallbacks go from the pointer's monitor to the primary one and then to the first in the
    // list, since a display may name no primary monitor.
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  }
  const auto least = ui::main_window_minimum({0, 0, ui::kMainWindowWidth, ui::kMainWindowHeight},
                                             ui::kMainWindowWidth, ui::kMainWindowHeight)
                         .value_or(ui::Size{ui::kMainWindowMinClientWidth, ui::kMainWindowMinClientHeight});
  // work_ stays empty in this case, which makes fit_frame return at once and leaves the default
  // size in force.
  if (monitor == nullptr) {
    set_minimum(least);
    gtk_window_set_default_size(GTK_WINDOW(window_), ui::kMainWindowWidth, ui::kMainWindowHeight);
    return;
  }
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  // Kept for fit_frame, so the second placement uses the same work area even if the pointer has
  // moved to another monitor meanwhile.
  work_ = {work.x, work.y, work.width, work.height};
  set_minimum(ui::fit_minimum(least, {}, *work_));
  // The frame is not known before the window manager has put one around the window: placed
  // without one now, and again once it is there (fit_frame).
  const auto placed = ui::place_in_work_area({ui::kMainWindowWidth, ui::kMainWindowHeight}, {}, *work_, least);
  gtk_window_set_default_size(GTK_WINDOW(window_), placed.client_width, placed.client_height);
  gtk_window_move(GTK_WINDOW(window_), placed.x, placed.y);
}

// Repeats the placement of place() with the real frame sizes, once the window is mapped.
void MainWindow::fit_frame() {
  if (fitted_ || !work_ || window_ == nullptr) return;
  // Set before the remaining checks, so there is one attempt even if it gives up below. A later
  // mapping therefore does not undo a size or position the player has chosen.
  fitted_ = true;
  GdkWindow* native = gtk_widget_get_window(window_);
  if (native == nullptr) return;
  GdkRectangle outer;
  gdk_window_get_frame_extents(native, &outer);
  int x = 0, y = 0, width = 0, height = 0;
  gdk_window_get_origin(native, &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  // Each border is the gap between the outer rectangle and the client area. With the outer one at
  // (100, 50) sized 1010 x 640, and a 1000 x 605 client area at (105, 80), left is 5, right is
  // 1110 - 1105 = 5, top is 30 and bottom is 690 - 685 = 5.
  ui::FrameExtents frame{x - outer.x, outer.x + outer.width - (x + width), y - outer.y,
                         outer.y + outer.height - (y + height)};
  // A negative border means the reported rectangles do not fit together, so nothing is computed
  // from them and the first placement stands.
  if (frame.left < 0 || frame.right < 0 || frame.top < 0 || frame.bottom < 0) return;
  const auto least = ui::Size{ui::kMainWindowMinClientWidth, ui::kMainWindowMinClientHeight};
  // With the frame known, the smallest window that fits the work area beside it.
  set_minimum(ui::fit_minimum(least, frame, *work_));
  const auto placed = ui::place_in_work_area({ui::kMainWindowWidth, ui::kMainWindowHeight}, frame, *work_, least);
  if (placed.client_width != width || placed.client_height != height)
    gtk_window_resize(GTK_WINDOW(window_), placed.client_width, placed.client_height);
  // Compared with the outer corner, not the client's, because gtk_window_move positions the frame
  // under the default gravity. A window already in place is left alone.
  if (placed.x != outer.x || placed.y != outer.y) gtk_window_move(GTK_WINDOW(window_), placed.x, placed.y);
}

void MainWindow::set_minimum(ui::Size least) {
  GdkGeometry hints{};
  hints.min_width = least.width;
  hints.min_height = least.height;
  // The flag names the minimum size as the only valid part, so the zeroed fields of hints impose
  // no limit. A later call replaces the earlier minimum, as fit_frame does after place.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

MainWindow::~MainWindow() {
  // Null when the player has already closed the window. Otherwise the destroy handler runs inside
  // this call and writes to members that still exist; on_closed is not called, since no
  // delete-event is sent.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void MainWindow::bring_forward() {
  if (window_ == nullptr) return;
  gtk_widget_show(window_);
  // Showing alone does not restore a minimized window, so this is a step of its own before
  // presenting it.
  gtk_window_deiconify(GTK_WINDOW(window_));
  present_now(GTK_WINDOW(window_));
}

// A script is dropped once the window is gone, queued before the first load has finished, and run
// at once afterwards.
void MainWindow::run_script(const std::string& script) {
  if (view_ == nullptr) return;
  if (!loaded_) {
    pending_.push_back(script);
    return;
  }
  evaluate(script);
}

// Needs a live view_, which run_script checks before calling.
void MainWindow::evaluate(const std::string& script) {
  // Whatever the page's handler returns is not the program's business; only a failure is.
  const std::string statement = script + ";void 0";
  // The added ";void 0" makes the whole script evaluate to undefined, so a return value that
  // cannot be converted is not reported as a failure: "f()" runs as "f();void 0".
  webkit().webkit_web_view_evaluate_javascript(
      view_, statement.c_str(), static_cast<gssize>(statement.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        if (JSCValue* value =
                webkit().webkit_web_view_evaluate_javascript_finish(reinterpret_cast<WebKitWebView*>(view), result, &error)) {
          // Success hands over a value even when it is undefined, and it has to be released; null
          // means the script failed.
          g_object_unref(value);
          return;
        }
        // The window lives as long as its process.
        if (auto& log = static_cast<MainWindow*>(data)->hooks_.on_log)
          log(std::string("main window: script failed: ") + (error != nullptr ? error->message : "unknown error"));
        if (error != nullptr) g_error_free(error);
      },
      this);
}

void MainWindow::set_covered(bool covered) {
  // Visibility events also arrive when cover changes without becoming or ceasing to be full. Going
  // from partly covered to fully visible keeps the flag false, and no script is run.
  if (covered == covered_ || view_ == nullptr) return;
  covered_ = covered;
  // Straight to the document, whatever the page's own scripts are doing.
  const std::string script =
      std::string("document.documentElement.classList.toggle('covered', ") + (covered ? "true" : "false") + ")";
  // No callback is given, so a failure here is not logged, unlike in evaluate.
  webkit().webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace tallyhawk
