// The options the shell creates its WebView2 environment with: a plain COM object of its
// own, as its handlers are (the SDK's ready-made class needs WRL's implementation
// templates, which MinGW lacks). It answers for ICoreWebView2EnvironmentOptions alone;
// the loader takes a "no" for the later versions as their defaults.
#pragma once

#include <windows.h>

#include <string>

#include "shell/webview2/com_callbacks.h"

namespace lw::wv2 {

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions, EnvironmentOptions> {
 public:
  // Owned by the pointer it returns.
  static ComPtr<ICoreWebView2EnvironmentOptions> make(std::wstring browser_arguments,
                                                      std::wstring target_version) {
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    options.Attach(new EnvironmentOptions(std::move(browser_arguments), std::move(target_version)));
    return options;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy(browser_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return assign(browser_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return assign(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return assign(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
    single_sign_on_ = value;
    return S_OK;
  }

 private:
  EnvironmentOptions(std::wstring browser_arguments, std::wstring target_version)
      : browser_arguments_(std::move(browser_arguments)), target_version_(std::move(target_version)) {}

  // A copy the caller frees with CoTaskMemFree, as the runtime's own strings are.
  static HRESULT copy(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!p) return E_OUTOFMEMORY;
    text.copy(p, text.size());
    p[text.size()] = L'\0';
    *out = p;
    return S_OK;
  }
  static HRESULT assign(std::wstring& field, LPCWSTR value) {
    field = value ? value : L"";
    return S_OK;
  }

  std::wstring browser_arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace lw::wv2
