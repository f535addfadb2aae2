/*
 * Plays the WebView2 runtime inside the test process, without a browser. create_environment()
 * leads to an Environment, that to a Controller, and that to a View; the first two reach the host
 * through handlers run from posted messages, so the thread must run a message loop. What the host
 * asks for is noted in one shared Runtime, which tests read through runtime(), and the functions
 * at the end raise events on the newest view while it is open. A navigation the host starts stays
 * pending until complete_navigation() is called. reset() separates one test case from the next.
 */
#include "standin.h"

#include <cstdint>
#include <cwchar>
#include <deque>
#include <functional>
#include <optional>
#include <type_traits>

namespace standin {
namespace {

// What the runtime answers on an interface whose controller was closed.
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

Runtime g_runtime;
// Objects made in an earlier case keep counting and writing, but here, where no test looks: a host
// that leaked them in that case must not skew the counts of the next.
Runtime g_discard;
// Raised by reset(). An object remembers the number it was made under, and Object::rt() compares
// the two to choose between the records above.
unsigned g_generation = 0;
// Tokens stay unique over the whole run, so a token kept from an earlier case removes nothing.
std::int64_t g_last_token = 0;

// ---------------------------------------------------------------------------------------------
// Small COM helpers.

template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes a reference of its own, so the caller keeps the one it has. Use adopt() for an object
  // fresh from new, whose count already stands at 1; this constructor would raise it to 2 and the
  // object would never be deleted.
  explicit Ref(T* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  static Ref adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // Takes its argument by value, so one operator serves copies, moves and self-assignment. The old
  // object is released when the parameter dies, after object_ already holds the new one, so host
  // code run by that release finds the Ref in its new state.
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) object_->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

std::wstring text_of(LPCWSTR text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// Strings handed out are the caller's to CoTaskMemFree, as the runtime's are.
HRESULT give_string(LPWSTR* out, const std::wstring& text) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*out, text.c_str(), text.size() + 1);
  return S_OK;
}

// T is deduced from the out pointer alone, and the value is converted to it. That lets a caller
// pass the int constant FALSE, or a conditional expression, for whatever type the interface asks
// for.
template <class T>
HRESULT give_value(T* out, std::type_identity_t<T> value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// Hands out one more reference, which the caller has to release. A null object is a valid answer
// and gives S_OK with a null pointer. As above, T comes from the out pointer, so a Request can be
// given as its interface.
template <class T>
HRESULT give_ref(T** out, std::type_identity_t<T>* object) {
  if (out == nullptr) return E_POINTER;
  *out = object;
  if (object != nullptr) object->AddRef();
  return S_OK;
}

// The out value is cleared before the refusal, so a host that ignores the result finds null or
// zero rather than what was there before.
template <class T>
HRESULT not_implemented(T* out) {
  if (out != nullptr) *out = T{};
  return E_NOTIMPL;
}

// The whole content of a stream, from its start: a host usually hands over a stream it has just
// written, positioned at its end.
std::string read_stream(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    if (FAILED(hr)) break;
    bytes.append(buffer, got);
    // S_FALSE tells that fewer bytes came than were asked for, so the end is reached; the bytes
    // are appended before the test. A stream of 5000 bytes gives 4096, then 904. The check for
    // zero covers streams that report their end with S_OK.
    if (hr == S_FALSE || got == 0) break;
  }
  return bytes;
}

// What JSON.stringify makes of a string.
std::wstring json_string(const std::wstring& text) {
  std::wstring json = L"\"";
  for (const wchar_t c : text) {
    switch (c) {
      case L'"': json += L"\\\""; break;
      case L'\\': json += L"\\\\"; break;
      case L'\b': json += L"\\b"; break;
      case L'\f': json += L"\\f"; break;
      case L'\n': json += L"\\n"; break;
      case L'\r': json += L"\\r"; break;
      case L'\t': json += L"\\t"; break;
      default:
        if (c < 0x20) {
          wchar_t escaped[8];
          std::swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
          json += escaped;
        } else {
          json += c;
        }
    }
  }
  return json + L"\"";
}

// A filter's `*` stands for any run of characters, none included; the rest compares exactly.
bool wildcard_match(const std::wstring& pattern, const std::wstring& text) {
  // p and t walk the pattern and the text. star is the place of the last * met, and resume the
  // first character of the text that this * has not taken; together they are all that is needed to
  // step back.
  std::size_t p = 0, t = 0, star = std::wstring::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring::npos) {
      // On a mismatch the last * takes one character more and the rest is tried again. With "a*c"
      // and "abcc", the * first takes "b" and c matches; one character is left over, so the *
      // grows to "bc" and the last c matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // The text is used up, so what is left of the pattern must be nothing but *, skipped above: "a*"
  // matches "a", "ab" does not.
  return p == pattern.size();
}

// ---------------------------------------------------------------------------------------------
// The queue the runtime answers from: a message-only window of the thread, one posted message per
// item, items run first in, first out.

constexpr UINT kRunQueued = WM_APP + 0x2d1;
constexpr wchar_t kQueueClass[] = L"TallyhawkWebView2StandinQueue";

// The window is made on first use by queue_window(). The items hold the work itself; the posted
// message carries no data and only says that one more item may be run.
struct Queue {
  HWND window = nullptr;
  std::deque<std::function<void()>> items;
};

// Never destroyed: at exit its items would release the host's objects after the host's own
// statics have gone.
Queue& queue() {
  // One queue for each thread, since a window's messages arrive only on the thread that made it.
  // reset() therefore empties the queue of the thread it is called on.
  thread_local Queue* const q = new Queue;
  return *q;
}

// A message runs whatever item is at the front, not one of its own. A message left over from
// before a reset() may thus run a newer item early, but the order holds, and the surplus message
// finds the queue empty.
void run_next_queued() {
  Queue& q = queue();
  if (q.items.empty()) return;  // dropped by reset() after it was posted
  // Taken out before it runs, because the item calls the host, which may queue more work or run a
  // message loop that comes back here.
  std::function<void()> item = std::move(q.items.front());
  q.items.pop_front();
  item();
}

LRESULT CALLBACK queue_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunQueued) {
    run_next_queued();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND queue_window() {
  Queue& q = queue();
  if (q.window != nullptr) return q.window;
  // A class name can be registered only once in a process, while each thread has its own window,
  // so the registration sits in a static that is set up once.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = queue_window_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kQueueClass;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
  q.window = ::CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  return q.window;
}

// Puts work off until the thread's message loop dispatches the message. A host method that asks
// for something thus returns before its completion handler is called, and items run in the order
// they were queued.
void later(std::function<void()> work) {
  const HWND window = queue_window();
  queue().items.push_back(std::move(work));
  ::PostMessageW(window, kRunQueued, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// The common part of every object: reference counting, QueryInterface for IUnknown and the one
// interface it implements (later versions such as ICoreWebView2_2 are refused, as an old runtime
// would), and the count of live objects.
//
// The interfaces' destructors are not virtual, as in all of COM: an object is only ever deleted
// by its own Release, through its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class I>
class Object : public I {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, own_iid_)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is a plain number, so objects must stay on one thread. The new count is kept in a
  // local because the object is gone after the delete; the virtual destructor below makes that
  // delete reach the derived class.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // generation_ is set before the body runs, as rt() needs it to find the record to count in. The
  // destructor goes through rt() too, so an object that outlives its case is not taken off the
  // next case's count.
  explicit Object(const IID& own_iid) : own_iid_(own_iid), generation_(g_generation) { ++rt().live_objects; }
  virtual ~Object() { --rt().live_objects; }

  // The runtime of the case this object was made in, or the discarded one once that case is over.
  Runtime& rt() const { return generation_ == g_generation ? g_runtime : g_discard; }

 private:
  const IID& own_iid_;
  const unsigned generation_;
  // The first reference belongs to whoever made the object, who puts it into Ref::adopt() or hands
  // it to the host.
  ULONG references_ = 1;
};
#pragma GCC diagnostic pop

// The handlers of one event, in the order they were added. A handler counts as live from its add
// to its remove; when the runtime lets go of it (Close, or the object's end) without a remove, it
// stays counted, so a host that never removes it is seen.
template <class H>
class Handlers {
 public:
  Handlers() = default;
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;
  ~Handlers() { let_go(); }

  // The list holds its own reference to the handler until remove() or let_go(). Tokens start at 1,
  // as the counter is raised before it is read, so a token of zero never belongs to a
  // registration.
  HRESULT add(H* handler, EventRegistrationToken* token, Runtime& counts) {
    if (handler == nullptr) return E_INVALIDARG;
    if (token == nullptr) return E_POINTER;
    handler->AddRef();
    token->value = ++g_last_token;
    entries_.push_back({token->value, handler});
    ++counts.live_handlers;
    return S_OK;
  }

  // Works on an entry already let go of as well: its handler is null, so nothing is released, but
  // the registration is taken off the count. Two handlers added and one removed after Close leave
  // live_handlers at 1.
  HRESULT remove(EventRegistrationToken token, Runtime& counts) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->token != token.value) continue;
      H* const handler = it->handler;
      entries_.erase(it);
      --counts.live_handlers;
      // Last: releasing may run the host's code, which may remove others.
      if (handler != nullptr) handler->Release();
      return S_OK;
    }
    return S_OK;  // an unknown token is no error to the runtime either
  }

  // Releases the handler objects, keeping their registrations counted.
  void let_go() {
    // The pointers are collected and cleared in a first pass and released in a second, because a
    // release may run host code that calls remove() and changes entries_. A second let_go(), as
    // from the destructor after a Close, finds only nulls.
    std::vector<H*> released;
    for (Entry& entry : entries_) {
      if (entry.handler != nullptr) released.push_back(std::exchange(entry.handler, nullptr));
    }
    for (H* handler : released) handler->Release();
  }

  // Invokes the handlers registered now, in order, on their own references: a handler may remove
  // itself or others, or close the view. One removed meanwhile is skipped; once `going` turns
  // false (the view closed) none is invoked any more.
  template <class Args, class Going>
  void raise(ICoreWebView2* sender, Args* args, Going going) {
    // A handler added while the event is raised is not in this copy and first hears the next
    // event. The copied token is what registered() looks up before each call.
    std::vector<std::pair<std::int64_t, Ref<H>>> now;
    for (const Entry& entry : entries_) {
      if (entry.handler != nullptr) now.emplace_back(entry.token, Ref<H>(entry.handler));
    }
    for (auto& [token, handler] : now) {
      if (!going()) return;
      if (!registered(token)) continue;
      handler->Invoke(sender, args);
    }
  }

 private:
  struct Entry {
    std::int64_t token;
    H* handler;  // owned; null once let go of
  };

  bool registered(std::int64_t token) const {
    for (const Entry& entry : entries_) {
      if (entry.token == token) return entry.handler != nullptr;
    }
    return false;
  }

  std::vector<Entry> entries_;
};

// Writes the add and remove methods of one event. The class that uses it supplies usable(), which
// refuses an add once the object is closed; remove has no such check, so a host that removes its
// handlers after Close still brings live_handlers down.
#define STANDIN_EVENT(Name, Handler, list)                                                   \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    if (const HRESULT usable_now = usable(); FAILED(usable_now)) return usable_now;          \
    return list.add(handler, token, rt());                                                   \
  }                                                                                          \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {           \
    return list.remove(token, rt());                                                         \
  }

// ---------------------------------------------------------------------------------------------
// Settings of a view.

class Settings final : public Object<ICoreWebView2Settings> {
 public:
  Settings() : Object(IID_ICoreWebView2Settings) {}

  bool web_messages_enabled() const { return web_message_ != FALSE; }

  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override { return give_value(value, script_); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override {
    script_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override { return give_value(value, web_message_); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    web_message_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) override {
    return give_value(value, script_dialogs_);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override {
    script_dialogs_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override { return give_value(value, status_bar_); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
    status_bar_ = value;
    // Also noted in the runtime's record, where a test can see it without holding the settings
    // object. BOOL is an int, so any value but 0 counts as on. Developer tools, context menus and
    // host objects are noted in the same way.
    rt().status_bar_enabled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override { return give_value(value, dev_tools_); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    dev_tools_ = value;
    rt().dev_tools_enabled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
    return give_value(value, context_menus_);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    context_menus_ = value;
    rt().default_context_menus_enabled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) override { return give_value(value, host_objects_); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
    host_objects_ = value;
    rt().host_objects_allowed = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override { return give_value(value, zoom_control_); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
    zoom_control_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) override { return give_value(value, error_page_); }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override {
    error_page_ = value;
    return S_OK;
  }

 private:
  // The runtime's defaults: everything on.
  BOOL script_ = TRUE, web_message_ = TRUE, script_dialogs_ = TRUE, status_bar_ = TRUE, dev_tools_ = TRUE,
       context_menus_ = TRUE, host_objects_ = TRUE, zoom_control_ = TRUE, error_page_ = TRUE;
};

// ---------------------------------------------------------------------------------------------
// Web resources.

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  // Holds its own reference to the stream, so the host may release its own as soon as the response
  // is made. A null stream is accepted and stands for an empty body.
  Response(IStream* content, int status, std::wstring reason, std::wstring header_text)
      : Object(IID_ICoreWebView2WebResourceResponse), content_(content), status_(status),
        reason_(std::move(reason)), header_text_(std::move(header_text)) {}

  const std::wstring& header_text() const { return header_text_; }

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return give_ref(content, content_.get()); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    return not_implemented(headers);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return give_value(status, status_); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return give_string(reason, reason_); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = text_of(reason);
    return S_OK;
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring header_text_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : Object(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri, uri_); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give_string(method, L"GET"); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  // A GET carries no body.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return give_ref(content, nullptr); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    return not_implemented(headers);
  }

 private:
  std::wstring uri_;
};

class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object(IID_ICoreWebView2WebResourceRequestedEventArgs),
        request_(Ref<Request>::adopt(new Request(std::move(uri)))), context_(context) {}

  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return give_ref(request, request_.get());
  }
  // Null until a handler puts one.
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return give_ref(response, response_.get());
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  // Without deferrals an answer must be put while the handler runs; the view looks for it as soon
  // as the handlers have returned.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return not_implemented(deferral); }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return give_value(context, context_);
  }

 private:
  Ref<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

// ---------------------------------------------------------------------------------------------
// Arguments of the view's other events.

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 id)
      : Object(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)),
        user_initiated_(user_initiated ? TRUE : FALSE), id_(id) {}

  bool cancelled() const { return cancel_ != FALSE; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri, uri_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give_value(value, user_initiated_); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give_value(value, FALSE); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    return not_implemented(headers);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give_value(cancel, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give_value(id, id_); }

 private:
  std::wstring uri_;
  BOOL user_initiated_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, UINT64 id)
      : Object(IID_ICoreWebView2NavigationCompletedEventArgs), success_(success ? TRUE : FALSE), id_(id) {}

  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override { return give_value(success, success_); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    return give_value(status, success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give_value(id, id_); }

 private:
  BOOL success_;
  UINT64 id_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : Object(IID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)) {}

  // Refused means that the host set Handled and gave no window of its own. With Handled unset the
  // runtime would open a window itself, and with a window put the host supplies one, so both give
  // false.
  bool refused() const { return handled_ != FALSE && !new_window_; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri, uri_); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = Ref<ICoreWebView2>(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override { return give_ref(window, new_window_.get()); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give_value(handled, handled_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give_value(value, TRUE); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return not_implemented(deferral); }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
    return not_implemented(features);
  }

 private:
  std::wstring uri_;
  Ref<ICoreWebView2> new_window_;
  BOOL handled_ = FALSE;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `text` is the posted string; none for a message that is not a string.
  MessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
      : Object(IID_ICoreWebView2WebMessageReceivedEventArgs), source_(std::move(source)), json_(std::move(json)),
        text_(std::move(text)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give_string(source, source_); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return give_string(json, json_); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (text == nullptr) return E_POINTER;
    // text_ has no value only for a message that is not a string. A posted empty string is still a
    // value and is given back as one.
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return give_string(text, *text_);
  }

 private:
  std::wstring source_;
  std::wstring json_;
  std::optional<std::wstring> text_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : Object(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}

  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return give_value(kind, kind_);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// ---------------------------------------------------------------------------------------------
// The view.

class View;
// The newest view, which the drivers raise their events on. Not a reference: the stand-in must not
// keep alive what the host has given back.
View* g_view = nullptr;

class View final : public Object<ICoreWebView2> {
 public:
  View() : Object(IID_ICoreWebView2), settings_(Ref<Settings>::adopt(new Settings)) { g_view = this; }
  ~View() override {
    // An older view may die after a newer one was made, and must then leave g_view alone.
    if (g_view == this) g_view = nullptr;
  }

  bool closed() const { return closed_; }

  // Controller::Close: the view stops working and its handlers are let go of.
  void close() {
    // Set first, because letting go of a handler may run host code, and a call it makes back into
    // the view must already find it closed.
    closed_ = true;
    navigation_starting_.let_go();
    content_loading_.let_go();
    source_changed_.let_go();
    history_changed_.let_go();
    navigation_completed_.let_go();
    frame_navigation_starting_.let_go();
    frame_navigation_completed_.let_go();
    script_dialog_opening_.let_go();
    permission_requested_.let_go();
    process_failed_.let_go();
    web_message_received_.let_go();
    new_window_requested_.let_go();
    document_title_changed_.let_go();
    contains_full_screen_element_changed_.let_go();
    web_resource_requested_.let_go();
    window_close_requested_.let_go();
  }

  // ---- What the drivers raise.

  Answer resource_requested(const std::wstring& address, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    // answered turns true only when a filter matches and a handler puts a response; otherwise the
    // answer goes back as it was made here.
    Answer answer;
    bool filtered = false;
    // The first filter that fits is enough, so overlapping filters still raise the event once. A
    // filter fits when its context is ALL or the same as the request's and its pattern matches the
    // whole address.
    for (const auto& [pattern, filter_context] : rt().filters) {
      if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
          wildcard_match(pattern, address)) {
        filtered = true;
        break;
      }
    }
    if (!filtered) return answer;

    auto args = Ref<ResourceRequestedArgs>::adopt(new ResourceRequestedArgs(address, context));
    raise(web_resource_requested_, args.get());
    const Ref<ICoreWebView2WebResourceResponse> response(args->response());
    if (!response) return answer;

    answer.answered = true;
    response->get_StatusCode(&answer.status);
    LPWSTR reason = nullptr;
    if (SUCCEEDED(response->get_ReasonPhrase(&reason)) && reason != nullptr) answer.reason = reason;
    ::CoTaskMemFree(reason);
    // The header text is not reachable through the interface, so it is read from our own class. A
    // response the host implements itself fails the cast and leaves the headers as they were.
    if (const auto* ours = dynamic_cast<const Response*>(response.get())) answer.headers = ours->header_text();
    IStream* content = nullptr;
    // get_Content() hands over a reference, which adopt() takes on and releases after the read.
    // Without content the pointer is null and the body empty.
    if (SUCCEEDED(response->get_Content(&content))) answer.body = read_stream(Ref<IStream>::adopt(content).get());
    return answer;
  }

  // NavigationStarting, then, unless the host cancels it or closes the view meanwhile,
  // NavigationCompleted. Returns whether the host let it go on.
  bool run_navigation(const std::wstring& uri, bool user_initiated, bool success) {
    // Both events of one navigation carry this number, starting at 1, so a host can match them.
    const UINT64 id = ++navigations_;
    auto starting = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, user_initiated, id));
    raise(navigation_starting_, starting.get());
    if (starting->cancelled()) return false;
    // Closing is not cancelling: the host let it go on, so the result is true, but nobody is left
    // to hear of the end.
    if (closed_) return true;
    // Set before the event, so a handler that calls get_Source() sees the new address. This also
    // happens when the navigation fails.
    source_ = uri;
    auto completed = Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(success, id));
    raise(navigation_completed_, completed.get());
    return true;
  }

  // The navigation the host last asked for with Navigate, handed over once.
  std::optional<std::wstring> take_pending_navigation() { return std::exchange(pending_, std::nullopt); }

  bool new_window_requested(const std::wstring& uri) {
    auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(uri));
    raise(new_window_requested_, args.get());
    return args->refused();
  }

  // As in the runtime, nothing arrives while the host has web messages turned off.
  void message_received(const std::wstring& source, const std::wstring& json, std::optional<std::wstring> text) {
    if (!settings_->web_messages_enabled()) return;
    auto args = Ref<MessageArgs>::adopt(new MessageArgs(source, json, std::move(text)));
    raise(web_message_received_, args.get());
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = Ref<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
    raise(process_failed_, args.get());
  }

  // ---- ICoreWebView2

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (closed_) return kClosed;
    return give_ref(settings, settings_.get());
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (closed_) return kClosed;
    return give_string(uri, source_);
  }
  // Only notes the wish. No event is raised here; complete_navigation() takes the address and runs
  // the navigation. A second call before that replaces the first address, while the journal keeps
  // both.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed_) return kClosed;
    if (uri == nullptr) return E_INVALIDARG;
    rt().journal.push_back(L"navigate: " + std::wstring(uri));
    pending_ = uri;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }

  // Six of the view's events are raised by the methods above: navigation starting and completed,
  // message received, new window, resource requested and process failed. Handlers for the others
  // are only kept and counted.
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed_)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_navigation_starting_)
  STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, frame_navigation_completed_)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, script_dialog_opening_)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_requested_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (closed_) return kClosed;
    if (script == nullptr) return E_INVALIDARG;
    rt().journal.push_back(L"script: " + std::wstring(script));
    const std::wstring id = std::to_wstring(++scripts_);
    if (handler != nullptr) {
      // The closure owns a reference to the handler and a copy of the id, as both are needed after
      // this method has returned. It does not touch the view, which may be closed or gone by then.
      later([handler = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(handler), id] {
        handler->Invoke(S_OK, id.c_str());
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (closed_) return kClosed;
    if (script == nullptr) return E_INVALIDARG;
    rt().journal.push_back(L"execute: " + std::wstring(script));
    if (handler != nullptr) {
      // No script runs, so the result is the JSON text null.
      later([handler = Ref<ICoreWebView2ExecuteScriptCompletedHandler>(handler)] { handler->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed_) return kClosed;
    rt().journal.push_back(L"reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }

  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message_received_)

  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override { return not_implemented(id); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override { return not_implemented(can); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override { return not_implemented(can); }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override {
    return not_implemented(receiver);
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }

  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested_)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, document_title_changed_)

  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return not_implemented(title); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }

  STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                contains_full_screen_element_changed_)

  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override { return not_implemented(contains); }

  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, web_resource_requested_)

  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (closed_) return kClosed;
    if (uri == nullptr) return E_INVALIDARG;
    // The same filter may be added more than once, and each one is an entry of its own. All views
    // of a case share the list, as it lies in the runtime's record.
    rt().filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (closed_) return kClosed;
    if (uri == nullptr) return E_INVALIDARG;
    auto& filters = rt().filters;
    for (auto it = filters.begin(); it != filters.end(); ++it) {
      // Compared letter by letter, a * included, and only the first match goes: a filter added
      // twice and removed once still applies. Removing one that is not there gives E_INVALIDARG.
      if (it->first == uri && it->second == context) {
        filters.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, window_close_requested_)

 private:
  HRESULT usable() const { return closed_ ? kClosed : S_OK; }

  template <class H, class Args>
  void raise(Handlers<H>& handlers, Args* args) {
    handlers.raise(this, args, [this] { return !closed_; });
  }

  Ref<Settings> settings_;
  bool closed_ = false;
  std::wstring source_ = L"about:blank";
  std::optional<std::wstring> pending_;
  UINT64 navigations_ = 0;
  unsigned scripts_ = 0;

  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
  Handlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed_;
  Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_opening_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed_;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> contains_full_screen_element_changed_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
};

// ---------------------------------------------------------------------------------------------
// The controller, which owns its view.

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent)
      : Object(IID_ICoreWebView2Controller), parent_(parent), view_(Ref<View>::adopt(new View)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (closed_) return kClosed;
    return give_value(visible, visible_);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (closed_) return kClosed;
    visible_ = visible;
    rt().visible = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (closed_) return kClosed;
    return give_value(bounds, bounds_);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (closed_) return kClosed;
    bounds_ = bounds;
    rt().bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    if (closed_) return kClosed;
    return give_value(zoom, zoom_);
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    if (closed_) return kClosed;
    // Written this way round so that NaN is refused too, along with zero and negative factors.
    if (!(zoom > 0)) return E_INVALIDARG;
    zoom_ = zoom;
    return S_OK;
  }

  STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler, zoom_factor_changed_)

  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    if (closed_) return kClosed;
    if (!(zoom > 0)) return E_INVALIDARG;
    bounds_ = bounds;
    rt().bounds = bounds;
    zoom_ = zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (closed_) return kClosed;
    rt().journal.push_back(L"focus");
    return S_OK;
  }

  STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler, move_focus_requested_)
  STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, got_focus_)
  STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, lost_focus_)
  STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, accelerator_key_pressed_)

  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (closed_) return kClosed;
    return give_value(parent, parent_);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    if (closed_) return kClosed;
    parent_ = parent;
    rt().parent = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return closed_ ? kClosed : S_OK; }
  // A second call changes nothing and gives S_OK, while calls such as get_Bounds() answer kClosed
  // from now on. The view is closed but not released, so pointers the host holds stay valid until
  // it gives them back. Releasing the controller without calling this does not set closed in the
  // record.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (closed_) return S_OK;
    closed_ = true;
    rt().closed = true;
    view_->close();
    zoom_factor_changed_.let_go();
    move_focus_requested_.let_go();
    got_focus_.let_go();
    lost_focus_.let_go();
    accelerator_key_pressed_.let_go();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (closed_) return kClosed;
    return give_ref(view, view_.get());
  }

 private:
  HRESULT usable() const { return closed_ ? kClosed : S_OK; }

  HWND parent_;
  Ref<View> view_;
  bool closed_ = false;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  double zoom_ = 1.0;

  Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_factor_changed_;
  Handlers<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_requested_;
  Handlers<ICoreWebView2FocusChangedEventHandler> got_focus_;
  Handlers<ICoreWebView2FocusChangedEventHandler> lost_focus_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_;
};

// ---------------------------------------------------------------------------------------------
// The environment.

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment() : Object(IID_ICoreWebView2Environment) {}

  // Answers in two steps: the request is noted at once, and the controller is made only when the
  // queued item runs. The result is read now, so a test has to set controller_result before the
  // host asks.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_INVALIDARG;
    Runtime& runtime_now = rt();
    runtime_now.parent = parent;
    ++runtime_now.controllers_created;
    const HRESULT result = runtime_now.controller_result;
    later([handler = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler), parent, result] {
      Ref<Controller> controller;
      // With a failure code the handler gets a null controller. With success it gets one whose
      // only reference is this local Ref's, so a host that wants to keep it must call AddRef
      // before Invoke returns.
      if (SUCCEEDED(result)) controller = Ref<Controller>::adopt(new Controller(parent));
      handler->Invoke(result, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (response == nullptr) return E_POINTER;
    *response = new Response(content, status, text_of(reason), text_of(headers));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return give_string(version, L"130.0.2849.80");
  }

  STANDIN_EVENT(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler,
                new_browser_version_available_)

 private:
  static HRESULT usable() { return S_OK; }

  Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_browser_version_available_;
};

#undef STANDIN_EVENT

// One of the options' strings, which the host allocated for us to free.
template <class Get>
std::wstring option_text(Get get) {
  LPWSTR value = nullptr;
  std::wstring text;
  if (SUCCEEDED(get(&value)) && value != nullptr) text = value;
  ::CoTaskMemFree(value);
  return text;
}

// The view the drivers act on, held for the length of one event: the host may give back its own
// references meanwhile. None once the view was closed or given back.
Ref<View> current_view() {
  if (g_view == nullptr || g_view->closed()) return {};
  return Ref<View>(g_view);
}

}  // namespace

// Paths and options are copied at once, because the options belong to the host and are not used
// after the call. A failure set in environment_result does not show in the return value: this
// gives S_OK, and the handler receives the code with a null environment.
HRESULT STDAPICALLTYPE create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                                          ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_INVALIDARG;
  Runtime& r = g_runtime;
  r.browser_folder = text_of(browser_folder);
  r.user_data_folder = text_of(user_data_folder);
  r.options_given = options != nullptr;
  // Without options the language, arguments and target version in the record keep what an earlier
  // call left there.
  if (options != nullptr) {
    r.language = option_text([options](LPWSTR* value) { return options->get_Language(value); });
    r.arguments = option_text([options](LPWSTR* value) { return options->get_AdditionalBrowserArguments(value); });
    r.target_version =
        option_text([options](LPWSTR* value) { return options->get_TargetCompatibleBrowserVersion(value); });
  }
  ++r.environments_created;
  const HRESULT result = r.environment_result;
  later([handler = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler), result] {
    Ref<Environment> environment;
    if (SUCCEEDED(result)) environment = Ref<Environment>::adopt(new Environment);
    handler->Invoke(result, environment.get());
  });
  return S_OK;
}

// The same object serves the whole run and reset() assigns over it, so a reference kept by a test
// stays valid and shows the new case's values.
Runtime& runtime() { return g_runtime; }

// Starts a new case. Completions still waiting on this thread are dropped without being run, so
// their handlers are released but not called.
void reset() {
  // From here on, whatever the earlier case made counts into the discarded runtime, also when the
  // dropped queue items below release the last references to it.
  ++g_generation;
  g_view = nullptr;
  // Moved into a local first: releasing an item may run host code that queues new work, and that
  // must not happen on a deque that is being cleared.
  std::deque<std::function<void()>> dropped = std::move(queue().items);
  queue().items.clear();
  dropped.clear();
  g_runtime = Runtime{};
}

// Asks for a resource as a page would. Without an open view, a fitting filter or a response, the
// answer is the default one.
Answer request(const std::wstring& address, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  const Ref<View> view = current_view();
  return view ? view->resource_requested(address, context) : Answer{};
}

// Plays the user following a link: the event is marked as started by the user and the page always
// loads. False means that the host cancelled it or that no view is open.
bool navigate(const std::wstring& address) {
  const Ref<View> view = current_view();
  return view && view->run_navigation(address, true, true);
}

// Finishes what the host began with Navigate(); with nothing pending it does nothing. The address
// is taken out before the events run, so a Navigate() made by a handler waits for the next call.
void complete_navigation(bool success) {
  const Ref<View> view = current_view();
  if (!view) return;
  if (const std::optional<std::wstring> pending = view->take_pending_navigation()) {
    view->run_navigation(*pending, false, success);
  }
}

bool new_window(const std::wstring& address) {
  const Ref<View> view = current_view();
  return view && view->new_window_requested(address);
}

// The message arrives in both forms: the text a"b is also given as the JSON "a\"b". The source is
// passed on as it is.
void post_message(const std::wstring& text, const std::wstring& source) {
  if (const Ref<View> view = current_view()) view->message_received(source, json_string(text), text);
}

// For messages that are not strings, so TryGetWebMessageAsString() fails for them whatever the
// JSON holds.
void post_json_message(const std::wstring& json, const std::wstring& source) {
  if (const Ref<View> view = current_view()) view->message_received(source, json, std::nullopt);
}

// Only tells the host; the view itself stays open and keeps answering the drivers.
void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (const Ref<View> view = current_view()) view->process_failed(kind);
}

}  // namespace standin
