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

// The double's loader module; the same path is loaded with LoadLibraryW in SetUp and handed to
// DoubleControl::in_this_process, so the create export and the control requests reach one loaded
// copy whose records carry over from test to test.
const std::string kDouble = testing::backslashed(LW_WEBVIEW2_DOUBLE_DIR "/WebView2Loader.dll");

using wv2::callback;

// Runs the thread's message loop until cond holds or the time is up.
bool pump_until(const std::function<bool()>& cond) {
  // Each try empties the thread's queue and then tests cond, every 10 ms for up to 20 seconds. The
  // result is what wait_until reports, and callers expect true.
  return testing::wait_until(
      [&] {
        // No window or message filter, so completions the double posts to this thread are
        // dispatched whatever window, if any, they name.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        return cond();
      },
      std::chrono::seconds(20), std::chrono::milliseconds(10));
}

// Runs the thread's message loop until everything posted to the thread before now has
// been dispatched.
void drain() {
  // A thread message queued behind everything already posted. Posted messages come out in order,
  // so reaching the marker means every earlier one has been dispatched. Messages posted during
  // dispatch land behind it and stay queued.
  constexpr UINT kMarker = WM_APP + 77;
  PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0);
  MSG msg;
  // The marker has no window, so a window message that happens to carry the same number does not
  // end the loop. GetMessageW blocks until something arrives, and it ends the loop on WM_QUIT (0)
  // or an error (-1).
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && !(msg.hwnd == nullptr && msg.message == kMarker)) {
    DispatchMessageW(&msg);
  }
}

// Takes a string the callee allocated with the COM task allocator, copies it and frees it. A null
// pointer reads as the empty string.
std::wstring take(LPWSTR s) {
  std::wstring out = s ? s : L"";
  CoTaskMemFree(s);
  return out;
}

// Each test gets the double's create export and its control. env_ and controller_ each hold one
// reference of the fixture's own, taken in the completions and given back in TearDown.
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
  // Besides freeing what SetUp and the helpers hold, it sets the outcome back to "success", so a
  // test that chose a failing outcome does not make the next test's creations fail.
  void TearDown() override {
    if (controller_) controller_->Release();
    if (env_) env_->Release();
    DestroyWindow(parent_);
    control_.call({{"do", "set_outcome"}, {"outcome", "success"}});
  }

  // An environment and one controller, each completed through the loop; the view's index.
  int make_view() {
    // E_PENDING stands for "no completion yet". Checking it straight after the create call shows
    // that the completion did not run inside that call.
    HRESULT env_result = E_PENDING;
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
          env_result = hr;
          // The pointer is only lent for the length of the completion, so the fixture adds its own
          // reference before keeping it.
          if (env) (env_ = env)->AddRef();
          return S_OK;
        });
    EXPECT_EQ(create_(nullptr, L"C:\\data", nullptr, done.Get()), S_OK);
    EXPECT_EQ(env_result, E_PENDING) << "completed inside the create call";
    // The completion arrives only through this thread's loop, so the environment exists only after
    // drain.
    drain();
    if (!env_) return -1;

    // Views are numbered across the whole process in creation order, so the new view's index is
    // the count before it. For example, with 3 views left from earlier tests, the new one is index
    // 3.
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
    // -1 when either creation gave no object. The environment's failure result itself is not
    // checked here.
    return controller_ ? static_cast<int>(before) : -1;
  }

  // An environment's creation: what the create call returned, then what its completion got
  // (E_PENDING when none came).
  std::pair<HRESULT, HRESULT> create_environment() {
    // env_ is replaced only when an environment arrives, so after a failed creation it still holds
    // the earlier one. The crash test relies on this when it checks env_ against the crashed
    // environment.
    HRESULT completed = E_PENDING;
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
          completed = hr;
          if (env) {
            if (env_) env_->Release();
            (env_ = env)->AddRef();
          }
          return S_OK;
        });
    // The create call's return is handed back unchecked, because a scripted "fail_at_once" is
    // meant to fail here.
    HRESULT returned = create_(nullptr, L"C:\\data", nullptr, done.Get());
    drain();
    return {returned, completed};
  }

  // Makes a controller of whatever env_ holds now. controller_ changes only on success. The result
  // stays E_PENDING while the double holds the creation back, for example until a browser
  // process's exit is raised.
  HRESULT create_controller() {
    HRESULT result = E_PENDING;
    auto made = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT hr, ICoreWebView2Controller* c) -> HRESULT {
          result = hr;
          if (c) {
            if (controller_) controller_->Release();
            (controller_ = c)->AddRef();
          }
          return S_OK;
        });
    EXPECT_EQ(env_->CreateCoreWebView2Controller(parent_, made.Get()), S_OK);
    drain();
    return result;
  }

  // A request raised from another thread while this one runs its loop, as the shell's does.
  json call_pumping(const json& request) {
    json answer;
    std::atomic<bool> answered{false};
    std::thread raiser([&] {
      answer = control_.call(request);
      answered = true;
    });
    EXPECT_TRUE(pump_until([&] { return answered.load(); }));
    // answer is written by the raiser before the atomic store and read only after join, so reading
    // it here does not race.
    raiser.join();
    return answer;
  }

  // The caller owns the returned reference and must Release it. It is null if the controller has
  // no view.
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
    // The one HRESULT a case sets: for "fail_at_once" it is the value the create call returns, and
    // for "fail_in_completion" it is the value the completion gets.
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
    // A null user data folder is accepted. The call returns the failure itself only for
    // "fail_at_once"; otherwise it returns S_OK and reports through the completion.
    EXPECT_EQ(create_(nullptr, nullptr, nullptr, done.Get()), c.completed == E_PENDING ? c.returned : S_OK);
    EXPECT_EQ(result, E_PENDING);
    drain();
    // For "fail_at_once" no completion ever comes, so result stays E_PENDING even after drain.
    EXPECT_EQ(result, c.completed);
  }
  control_.call({{"do", "set_outcome"}, {"outcome", "success"}});
  int index = make_view();
  ASSERT_GE(index, 0);
  // The view records its parent window's handle as a plain number, so the message-only window's
  // handle must read back unchanged.
  EXPECT_EQ(control_.views()[index]["hwnd"], reinterpret_cast<std::uintptr_t>(parent_));
}

// A runtime of another age: the later settings and controller interfaces are there, or
// not, as the shell's tests of a missing interface need; what they set reads back.
TEST_F(Double, TheLaterInterfacesAreOfferedAsTheRuntimesAgeSays) {
  // 8 offers every later interface. 4 offers Settings3 and Settings4 but not Settings8. 1 offers
  // none of them. Only the first case offers Controller2.
  struct Case {
    int settings;
    bool controller2;
  } cases[] = {{8, true}, {4, false}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_EQ(
        control_.call({{"do", "set_runtime"}, {"settings", c.settings}, {"controller2", c.controller2}}),
        json::object());
    // Drop the previous case's controller so that make_view's new one is the only one held.
    if (controller_) {
      controller_->Release();
      controller_ = nullptr;
    }
    int index = make_view();
    ASSERT_GE(index, 0);
    ICoreWebView2* view = web_view();
    ICoreWebView2Settings* settings = nullptr;
    ASSERT_EQ(view->get_Settings(&settings), S_OK);
    // The later settings interfaces probed. Each pointer lands in a Settings8 variable only to
    // hold it, and is used as Settings8 only when 8 was asked for.
    const IID* versions[] = {&IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                             &IID_ICoreWebView2Settings8};
    const int numbers[] = {3, 4, 8};
    for (int i = 0; i < 3; ++i) {
      ICoreWebView2Settings8* later = nullptr;
      HRESULT hr = settings->QueryInterface(*versions[i], reinterpret_cast<void**>(&later));
      // A probe succeeds exactly when its version is within the runtime's age. For settings 4,
      // Settings3 and Settings4 succeed and Settings8 fails.
      EXPECT_EQ(SUCCEEDED(hr), numbers[i] <= c.settings) << "Settings" << numbers[i];
      if (!later) continue;
      if (numbers[i] == 8) {
        // Set only when Settings8 is offered. That is why the read-back below expects false for 8
        // and the runtime's default, true, for older runtimes.
        EXPECT_EQ(later->put_IsReputationCheckingRequired(FALSE), S_OK);
      }
      later->Release();
    }
    settings->Release();
    ICoreWebView2Controller2* controller2 = nullptr;
    HRESULT hr =
        controller_->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(&controller2));
    EXPECT_EQ(SUCCEEDED(hr), c.controller2);
    if (controller2) {
      // COREWEBVIEW2_COLOR is ordered A, R, G, B, so {255, 0x18, 0x18, 0x1b} reads back in
      // rrggbbaa form as "#18181bff".
      EXPECT_EQ(controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0x18, 0x18, 0x1b}), S_OK);
      // The Navigate between the two colors makes the first read back with 0 earlier navigations
      // and the second with 1.
      EXPECT_EQ(view->Navigate(L"https://app.example/"), S_OK);
      EXPECT_EQ(controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 255, 255, 255}), S_OK);
      controller2->Release();
    }
    view->Release();
    json state = control_.views()[index];
    // The value reads back whether or not it was set, because settings never set report the
    // runtime's default.
    EXPECT_EQ(state["settings"]["IsReputationCheckingRequired"], c.settings < 8);
    EXPECT_EQ(state["backgrounds"], c.controller2
                                        ? json::array({{{"color", "#18181bff"}, {"after_navigations", 0}},
                                                       {{"color", "#ffffffff"}, {"after_navigations", 1}}})
                                        : json::array());
  }
  // A set_runtime naming no limits, so the last case's reduced runtime (settings 1, no
  // Controller2) does not carry over into later tests.
  control_.call({{"do", "set_runtime"}});
}

TEST_F(Double, WhatAViewIsAskedReadsBack) {
  int index = make_view();
  ASSERT_GE(index, 0);
  ICoreWebView2* view = web_view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Navigate(L"https://app.example/index.html"), S_OK);
  // The é checks that text posted as UTF-16 reads back through the UTF-8 JSON unchanged.
  EXPECT_EQ(view->PostWebMessageAsJson(L"{\"kind\":\"event\",\"text\":\"caf\u00e9\"}"), S_OK);
  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(view->get_Settings(&settings), S_OK);
  EXPECT_EQ(settings->put_AreHostObjectsAllowed(FALSE), S_OK);
  settings->Release();
  EXPECT_EQ(controller_->put_Bounds(RECT{1, 2, 301, 402}), S_OK);
  UINT32 pid = 0;
  EXPECT_EQ(view->get_BrowserProcessId(&pid), S_OK);
  // get_Source gives back the last Navigate's URI. take frees the string the call allocated.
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
  // Never set in this test, so it reads as the runtime's default.
  EXPECT_EQ(v["settings"]["AreDevToolsEnabled"], true);
  EXPECT_EQ(v["bounds"], json::array({1, 2, 301, 402}));
  // The view's BrowserProcessId, its recorded browser_pid and its environment's browser_pid are
  // one and the same process id.
  EXPECT_EQ(v["browser_pid"], pid);
  EXPECT_EQ(control_.call({{"do", "views"}})["environments"][v["environment"].get<int>()]["browser_pid"],
            pid);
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
  // The control request comes from a second thread, like a test driving the shell, while this
  // thread pumps so that the handler can run.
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
  // The handler ran on the thread that made the view, not on the raiser's thread.
  EXPECT_EQ(handler_thread, GetCurrentThreadId());
  EXPECT_EQ(source, L"https://app.example/");
  EXPECT_EQ(text, L"{\"a\":1}");
  // An event nobody listens to is reported, not dropped in silence.
  EXPECT_TRUE(control_.call({{"do", "new_window"}, {"view", index}, {"uri", "https://a.example/"}})
                  .contains("error"));
  view->Release();
}

// As with the runtime: once a view is closed its handlers stop running, and what it was
// asked before its Close is never completed.
TEST_F(Double, AClosedViewRunsNoHandlerAndCompletesNothing) {
  int index = make_view();
  ASSERT_GE(index, 0);
  ICoreWebView2* view = web_view();
  ASSERT_NE(view, nullptr);
  int messages = 0, scripts = 0, executed = 0;
  auto received = callback<ICoreWebView2WebMessageReceivedEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) -> HRESULT {
        ++messages;
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_WebMessageReceived(received.Get(), &token), S_OK);
  json message = {
      {"do", "web_message"}, {"view", index}, {"source", "https://app.example/"}, {"message", "1"}};
  // Before the Close, the same event does reach the handler, which shows the later error comes
  // from the Close alone.
  EXPECT_EQ(call_pumping(message), json::object());
  EXPECT_EQ(messages, 1);
  // Asked for, and not yet completed, when the view is closed.
  ASSERT_EQ(
      view->AddScriptToExecuteOnDocumentCreated(
          L"1",
          callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([&](HRESULT,
                                                                                         LPCWSTR) -> HRESULT {
            ++scripts;
            return S_OK;
          }).Get()),
      S_OK);
  ASSERT_EQ(view->ExecuteScript(
                L"1", callback<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT, LPCWSTR) -> HRESULT {
                        ++executed;
                        return S_OK;
                      }).Get()),
            S_OK);
  // drain after Close dispatches anything already posted, so zero counts afterwards mean these
  // completions never arrive, rather than arriving late.
  ASSERT_EQ(controller_->Close(), S_OK);
  drain();
  EXPECT_EQ(scripts, 0);
  EXPECT_EQ(executed, 0);
  // Raising an event on a closed view answers with an error, and the handler count stays at the
  // one earlier message.
  EXPECT_TRUE(call_pumping(message).contains("error"));
  EXPECT_EQ(messages, 1);
  view->Release();
  // Its last view closed, its browser process lets go of the folder for the next tests.
  call_pumping({{"do", "browser_exited"}});
}

TEST_F(Double, ScriptedCreationsComeBeforeTheOutcomeOneAttemptEach) {
  const HRESULT busy = HRESULT_FROM_WIN32(ERROR_BUSY), in_use = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  ASSERT_EQ(control_.call(
                {{"do", "script"},
                 {"environment", json::array({json{{"outcome", "fail_at_once"}, {"hresult", busy}},
                                              json{{"outcome", "fail_in_completion"}, {"hresult", in_use}}})},
                 {"controller", json::array({static_cast<long>(E_FAIL)})}}),
            json::object());
  // Records pile up over the whole process, so the checks below work from the counts before this
  // test.
  std::size_t environments = control_.call({{"do", "views"}})["environments"].size();
  std::size_t controllers = control_.call({{"do", "views"}})["controllers"].size();
  struct Case {
    HRESULT returned, completed;
  } cases[] = {{busy, E_PENDING}, {S_OK, in_use}, {S_OK, S_OK}};
  for (const Case& c : cases) {
    auto [returned, completed] = create_environment();
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(completed, c.completed);
  }
  ASSERT_NE(env_, nullptr);
  // The one scripted controller entry fails the first creation, and the next one succeeds as
  // set_outcome says.
  EXPECT_EQ(create_controller(), E_FAIL);
  EXPECT_EQ(create_controller(), S_OK);
  json all = control_.call({{"do", "views"}});
  ASSERT_EQ(all["environments"].size(), environments + 3);
  EXPECT_EQ(all["environments"][environments]["result"], busy);
  EXPECT_EQ(all["environments"][environments + 1]["result"], in_use);
  // 0 is S_OK as recorded.
  EXPECT_EQ(all["environments"][environments + 2]["result"], 0);
  ASSERT_EQ(all["controllers"].size(), controllers + 2);
  // E_FAIL is negative as a signed HRESULT, and the cast matches the recorded JSON number.
  EXPECT_EQ(all["controllers"][controllers]["result"], static_cast<long>(E_FAIL));
  EXPECT_EQ(all["controllers"][controllers + 1]["result"], 0);
}

// The runtime's order after a crash, or after the last view of an environment closed:
// the folder is free for a new environment only once BrowserProcessExited was raised, and
// the environment's next view binds a new browser process.
TEST_F(Double, AnEndedBrowserHoldsTheFolderUntilItsExitIsRaised) {
  const HRESULT in_use = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  int index = make_view();
  ASSERT_GE(index, 0);
  int environment = control_.views()[index]["environment"];
  ICoreWebView2* view = web_view();
  std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND> failed;
  auto on_failed = callback<ICoreWebView2ProcessFailedEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        failed.push_back(kind);
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_ProcessFailed(on_failed.Get(), &token), S_OK);
  view->Release();
  ICoreWebView2Environment5* env5 = nullptr;
  // BrowserProcessExited is offered on ICoreWebView2Environment5, so the handlers are added
  // through that interface. The same token variable is reused for every add.
  ASSERT_EQ(env_->QueryInterface(IID_ICoreWebView2Environment5, reinterpret_cast<void**>(&env5)), S_OK);
  std::vector<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND> exits;
  std::vector<UINT32> exited_pids;
  auto on_exit = callback<ICoreWebView2BrowserProcessExitedEventHandler>(
      [&](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
        args->get_BrowserProcessExitKind(&kind);
        exits.push_back(kind);
        UINT32 pid = 0;
        args->get_BrowserProcessId(&pid);
        exited_pids.push_back(pid);
        return S_OK;
      });
  ASSERT_EQ(env5->add_BrowserProcessExited(on_exit.Get(), &token), S_OK);
  int versions = 0;
  auto on_version = callback<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
      [&](ICoreWebView2Environment*, IUnknown*) -> HRESULT {
        ++versions;
        return S_OK;
      });
  ASSERT_EQ(env5->add_NewBrowserVersionAvailable(on_version.Get(), &token), S_OK);
  env5->Release();

  EXPECT_EQ(call_pumping({{"do", "new_version"}, {"environment", environment}}), json({{"handlers", 1}}));
  EXPECT_EQ(versions, 1);
  // An exit can be raised only for a browser process that has ended.
  EXPECT_TRUE(call_pumping({{"do", "browser_exited"}, {"environment", environment}}).contains("error"))
      << "the browser process is still running";

  // The crash reaches the one open view, whose handler records BROWSER_PROCESS_EXITED.
  EXPECT_EQ(call_pumping({{"do", "browser_crash"}, {"environment", environment}}), json({{"views", 1}}));
  EXPECT_EQ(failed, std::vector{COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED});
  UINT32 crashed_pid = control_.views()[index]["browser_pid"];
  ICoreWebView2Environment* crashed = env_;
  crashed->AddRef();
  // While the crashed process holds the folder, a new environment is created, but its completion
  // gets ERROR_INVALID_STATE and no environment, so env_ keeps the crashed one.
  EXPECT_EQ(create_environment(), std::make_pair(S_OK, in_use));
  EXPECT_EQ(env_, crashed);
  // A view asked of the crashed environment is made once its browser process has exited.
  HRESULT after_exit = E_PENDING;
  auto made_after_exit = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT hr, ICoreWebView2Controller*) -> HRESULT {
        after_exit = hr;
        return S_OK;
      });
  // The call itself succeeds, but the view is held back: drain shows no completion before the exit
  // is raised.
  ASSERT_EQ(crashed->CreateCoreWebView2Controller(parent_, made_after_exit.Get()), S_OK);
  drain();
  EXPECT_EQ(after_exit, E_PENDING);
  // Kind 1 reaches the handler as COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED, as the check
  // after it expects, and the exit carries the crashed process's id.
  EXPECT_EQ(call_pumping({{"do", "browser_exited"}, {"environment", environment}, {"kind", 1}}),
            json({{"handlers", 1}}));
  EXPECT_EQ(exits, std::vector{COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED});
  EXPECT_EQ(exited_pids, std::vector{crashed_pid});
  // The held creation completes only after the exit, through the loop.
  EXPECT_TRUE(pump_until([&] { return after_exit != E_PENDING; }));
  EXPECT_EQ(after_exit, S_OK);
  // The held view is the latest one made, and it belongs to the same environment.
  json rebound = control_.views().back();
  EXPECT_EQ(rebound["environment"], environment);
  EXPECT_NE(rebound["browser_pid"], crashed_pid) << "a new browser process serves it";
  // With the exit raised, the folder is free, so a new environment is made and replaces env_.
  EXPECT_EQ(create_environment(), std::make_pair(S_OK, S_OK));
  EXPECT_NE(env_, crashed);
  crashed->Release();

  // Closing the last view of the new environment ends its browser process too; once it
  // has exited, the environment makes views again, served by a new browser process.
  ASSERT_EQ(create_controller(), S_OK);
  UINT32 first_pid = control_.views().back()["browser_pid"];
  ASSERT_EQ(controller_->Close(), S_OK);
  // Closing the environment's last view ends its browser process, so the folder is held again
  // until the exit is raised.
  EXPECT_EQ(create_environment(), std::make_pair(S_OK, in_use));
  // No environment is named, so the latest one is meant, and it has no BrowserProcessExited
  // handler, hence 0.
  EXPECT_EQ(call_pumping({{"do", "browser_exited"}}), json({{"handlers", 0}}));
  EXPECT_EQ(create_controller(), S_OK);
  // After the exit, the environment's next view is served by a new browser process.
  EXPECT_NE(control_.views().back()["browser_pid"], first_pid);
  // With the exit raised, the folder is free again for a new environment.
  EXPECT_EQ(create_environment(), std::make_pair(S_OK, S_OK));
}

}  // namespace
}  // namespace lw
