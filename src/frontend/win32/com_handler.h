#pragma once
// The COM objects the program hands to Windows and to WebView2, and a holder for the ones it gets.

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace tallyhawk::win32 {

// A COM object of one interface, alive while anyone holds a reference to it. It is destroyed only
// by its own Release, never through an interface pointer, so the interfaces' missing virtual
// destructors are as intended.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, const IID& Iid>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// WebView2 reports events and finished requests through small COM objects with one `Invoke`
// method. Each is made here from a function; the runtime holds a reference to it for as long as
// it may call it.
template <class Interface, const IID& Iid, class... Args>
class ComHandler final : public ComObject<Interface, Iid> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // A new handler holding one reference, which the caller gives up with Release.
  static Interface* make(Function f) { return new ComHandler(std::move(f)); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // The function may end the handler's last user, and with it the handler.
    this->AddRef();
    const HRESULT result = function_ ? function_(args...) : S_OK;
    this->Release();
    return result;
  }

 private:
  explicit ComHandler(Function f) : function_(std::move(f)) {}

  Function function_;
};

// Holds one reference to a COM object and gives it back at the end of its scope.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already holds.
  explicit ComRef(T* p) : p_(p) {}
  ~ComRef() { reset(); }
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComRef& operator=(const ComRef& other) {
    if (this != &other) {
      if (other.p_ != nullptr) other.p_->AddRef();
      reset();
      p_ = other.p_;
    }
    return *this;
  }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For functions that hand out a new reference.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace tallyhawk::win32
