// WebView2's completion and event handlers as small COM objects of our own: each handler
// interface has a single Invoke method, which Callback<I> forwards to a std::function of
// the same arguments. Nothing a function throws unwinds into the runtime, which is not
// C++: the call is reported on standard error and fails, and the next one is served. MinGW has no __uuidof
// for the SDK's interfaces, so each handler type used is named here with the IID constant that WebView2.h
// defines for it.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include "WebView2.h"
#include "shell/guarded.h"

namespace lw::wv2 {

using lw::guarded;
using Microsoft::WRL::ComPtr;

template <class I>
const IID& iid_of();

#define LW_WV2_HANDLER(I)         \
  template <>                     \
  inline const IID& iid_of<I>() { \
    return IID_##I;               \
  }
LW_WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
LW_WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
LW_WV2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
LW_WV2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler)
LW_WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler)
LW_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler)
LW_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler)
LW_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler)
LW_WV2_HANDLER(ICoreWebView2ProcessFailedEventHandler)
LW_WV2_HANDLER(ICoreWebView2BrowserProcessExitedEventHandler)
LW_WV2_HANDLER(ICoreWebView2NewBrowserVersionAvailableEventHandler)
LW_WV2_HANDLER(ICoreWebView2ContextMenuRequestedEventHandler)
#undef LW_WV2_HANDLER

// The options object the shell makes its environment with, a COM object of its own too.
template <>
inline const IID& iid_of<ICoreWebView2EnvironmentOptions>() {
  return IID_ICoreWebView2EnvironmentOptions;
}

// IUnknown for a COM object of ours that answers for interface I alone; Self is the
// object's own class, which the last Release deletes.
template <class I, class Self>
class ComObject : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_of<I>())) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

template <class I, class Invoke = decltype(&I::Invoke)>
class Callback;

template <class I, class... Args>
class Callback<I, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final
    : public ComObject<I, Callback<I, HRESULT (STDMETHODCALLTYPE I::*)(Args...)>> {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // Owned by the pointer it returns; WebView2 keeps its own reference while it needs one.
  static ComPtr<I> make(Fn fn) {
    ComPtr<I> handler;
    handler.Attach(new Callback(std::move(fn)));
    return handler;
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    HRESULT result = E_UNEXPECTED;
    guarded("finish a call from the web engine", [&] { result = fn_(args...); });
    return result;
  }

 private:
  explicit Callback(Fn fn) : fn_(std::move(fn)) {}

  Fn fn_;
};

// callback<ICoreWebView2...Handler>([](...) -> HRESULT { ... })
template <class I, class F>
ComPtr<I> callback(F&& fn) {
  return Callback<I>::make(typename Callback<I>::Fn(std::forward<F>(fn)));
}

}  // namespace lw::wv2
