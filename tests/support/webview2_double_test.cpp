// The WebView2 test double as far as the shell's tests rest on it: creation completes
// only through the message loop of the thread that asked, what a view is asked to do
// reads back, and an event a test raises from another thread reaches the handler on the
// views' thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "shell/webview2/com_callbacks.h"
#include "support/test_util.h"
#include "support/wait_until.h"
#include "support/webview2_double/double_control.h"

namespace lw {
namespace {

using nlohmann::json;
using testing::DoubleControl;

const std::string kDouble = testing::backslashed(LW_WEBVIEW2_DOUBLE_DIR "/WebView2Loader.dll");

using wv2::callback;

// Runs the thread's message loop until cond holds or the time is up.
bool pump_until(const std::function<bool()>& cond) {
  return testing::wait_until(
      [&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        return cond();
      },
      std::chrono::seconds(20), std::chrono::milliseconds(10));
}

// Runs the thread's message loop until everything posted to the thread before now has
// been dispatched.
void drain() {
  constexpr UINT kMarker = WM_APP + 77;
  PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && !(msg.hwnd == nullptr && msg.message == kMarker)) {
    DispatchMessageW(&msg);
  }
}

std::wstring take(LPWSTR s) {
  std::wstring out = s ? s : L"";
  CoTaskMemFree(s);
  return out;
}

class Double : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE m = LoadLibraryW(platform::to_wide(kDouble).c_str());
    ASSERT_NE(m, nullptr);
    create_ = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
        reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions")));
    ASSERT_NE(create_, nullptr);
    control_ = DoubleControl::in_this_process(kDouble);
    // Message-only: the double needs a window to name, not a display.
    parent_ =
        CreateWindowExW(0, L"STATIC", L"parent", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    if (controller_) controller_->Release();
    if (env_) env_->Release();
    DestroyWindow(parent_);
    control_.call({{"do", "set_outcome"}, {"outcome", "success"}});
  }

  // An environment and one controller, each completed through the loop; the view's index.
  int make_view() {
    HRESULT env_result = E_PENDING;
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
          env_result = hr;
          if (env) (env_ = env)->AddRef();
          return S_OK;
        });
    EXPECT_EQ(create_(nullptr, L"C:\\data", nullptr, done.Get()), S_OK);
    EXPECT_EQ(env_result, E_PENDING) << "completed inside the create call";
    drain();
    if (!env_) return -1;

    std::size_t before = control_.views().size();
    HRESULT controller_result = E_PENDING;
    auto made = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT hr, ICoreWebView2Controller* c) -> HRESULT {
          controller_result = hr;
          if (c) (controller_ = c)->AddRef();
          return S_OK;
        });
    EXPECT_EQ(env_->CreateCoreWebView2Controller(parent_, made.Get()), S_OK);
    EXPECT_EQ(controller_result, E_PENDING) << "completed inside the create call";
    drain();
    EXPECT_EQ(controller_result, S_OK);
    return controller_ ? static_cast<int>(before) : -1;
  }

  ICoreWebView2* web_view() {
    ICoreWebView2* view = nullptr;
    EXPECT_EQ(controller_->get_CoreWebView2(&view), S_OK);
    return view;
  }

  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_ = nullptr;
  DoubleControl control_;
  HWND parent_ = nullptr;
  ICoreWebView2Environment* env_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
};

TEST_F(Double, CreationCompletesThroughTheLoopWithTheChosenOutcome) {
  struct Case {
    const char* outcome;
    HRESULT returned;   // by the create call
    HRESULT completed;  // handed to the completion, E_PENDING when there is none
  } cases[] = {
      {"fail_at_once", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_PENDING},
      {"fail_in_completion", E_ACCESSDENIED, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    ASSERT_EQ(control_.call({{"do", "set_outcome"},
                             {"outcome", c.outcome},
                             {"hresult", c.completed == E_PENDING ? c.returned : c.completed}}),
              json::object());
    HRESULT result = E_PENDING;
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
          result = hr;
          EXPECT_EQ(env, nullptr);
          return S_OK;
        });
    EXPECT_EQ(create_(nullptr, nullptr, nullptr, done.Get()), c.completed == E_PENDING ? c.returned : S_OK);
    EXPECT_EQ(result, E_PENDING);
    drain();
    EXPECT_EQ(result, c.completed);
  }
  control_.call({{"do", "set_outcome"}, {"outcome", "success"}});
  int index = make_view();
  ASSERT_GE(index, 0);
  EXPECT_EQ(control_.views()[index]["hwnd"], reinterpret_cast<std::uintptr_t>(parent_));
}

TEST_F(Double, WhatAViewIsAskedReadsBack) {
  int index = make_view();
  ASSERT_GE(index, 0);
  ICoreWebView2* view = web_view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Navigate(L"https://app.example/index.html"), S_OK);
  EXPECT_EQ(view->PostWebMessageAsJson(L"{\"kind\":\"event\",\"text\":\"caf\u00e9\"}"), S_OK);
  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(view->get_Settings(&settings), S_OK);
  EXPECT_EQ(settings->put_AreHostObjectsAllowed(FALSE), S_OK);
  settings->Release();
  EXPECT_EQ(controller_->put_Bounds(RECT{1, 2, 301, 402}), S_OK);
  EXPECT_EQ(view->get_BrowserProcessId(nullptr), E_NOTIMPL);
  EXPECT_EQ(take([&] {
              LPWSTR s = nullptr;
              view->get_Source(&s);
              return s;
            }()),
            L"https://app.example/index.html");
  view->Release();

  json v = control_.views()[index];
  EXPECT_EQ(v["navigated"], json::array({"https://app.example/index.html"}));
  EXPECT_EQ(v["posted"], json::array({"{\"kind\":\"event\",\"text\":\"caf\u00e9\"}"}));
  EXPECT_EQ(v["settings"]["AreHostObjectsAllowed"], false);
  EXPECT_EQ(v["settings"]["AreDevToolsEnabled"], true);
  EXPECT_EQ(v["bounds"], json::array({1, 2, 301, 402}));
}

TEST_F(Double, AnEventRaisedFromAnotherThreadRunsOnTheViewsThread) {
  int index = make_view();
  ASSERT_GE(index, 0);
  ICoreWebView2* view = web_view();
  ASSERT_NE(view, nullptr);
  DWORD handler_thread = 0;
  std::wstring source, text;
  auto received = callback<ICoreWebView2WebMessageReceivedEventHandler>(
      [&](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        handler_thread = GetCurrentThreadId();
        EXPECT_EQ(sender, view);
        LPWSTR s = nullptr;
        args->get_Source(&s);
        source = take(s);
        args->TryGetWebMessageAsString(&s);
        text = take(s);
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_WebMessageReceived(received.Get(), &token), S_OK);

  json answer;
  std::atomic<bool> answered{false};
  std::thread raiser([&] {
    answer = control_.call({{"do", "web_message"},
                            {"view", index},
                            {"source", "https://app.example/"},
                            {"message", "{\"a\":1}"}});
    answered = true;
  });
  EXPECT_TRUE(pump_until([&] { return answered.load(); }));
  raiser.join();
  EXPECT_EQ(answer, json::object());
  EXPECT_EQ(handler_thread, GetCurrentThreadId());
  EXPECT_EQ(source, L"https://app.example/");
  EXPECT_EQ(text, L"{\"a\":1}");
  // An event nobody listens to is reported, not dropped in silence.
  EXPECT_TRUE(control_.call({{"do", "new_window"}, {"view", index}, {"uri", "https://a.example/"}})
                  .contains("error"));
  view->Release();
}

}  // namespace
}  // namespace lw
