// The WebView2 test double (see webview2_double.h). Its objects are the SDK's C
// interfaces: each vtable starts as stubs that answer E_NOTIMPL, and the methods a
// desktop shell uses are filled in one by one. On x64 the caller cleans the stack, so one
// stub serves every slot whatever its parameters.
//
// Like the real runtime it completes every creation later, through the message loop of
// the thread that asked: a message-only window of the double on that thread runs the
// completions, and the events a test raises run there too.
#define CINTERFACE
#define COBJMACROS
#include "webview2_double.h"

#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/windows/wide.h"

namespace {

using nlohmann::json;

// Text from the shell, which may be absent.
std::string utf8(const wchar_t* w) { return w ? lw::platform::from_wide(w) : std::string(); }

// A string the caller frees with CoTaskMemFree, as the runtime hands them out.
HRESULT co_string(const std::string& s, LPWSTR* out) {
  // A null out pointer is refused before anything is allocated, so the shell gets E_POINTER and no
  // buffer is left behind.
  if (!out) return E_POINTER;
  std::wstring w = lw::platform::to_wide(s);
  // The block holds the converted text plus one wide terminator: "abc" takes four wchar_t, eight
  // bytes.
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  // When the allocation fails, *out is left as the caller had it.
  if (!p) return E_OUTOFMEMORY;
  std::copy(w.begin(), w.end(), p);
  p[w.size()] = L'\0';
  *out = p;
  return S_OK;
}

// Whether text matches a filter in which "*" stands for any run of characters.
bool wildcard_match(const char* pattern, const char* text) {
  // An empty pattern matches only empty text, which ends every branch of the recursion.
  if (*pattern == '\0') return *text == '\0';
  // A star first matches nothing, then swallows one more character and tries again. For "a*c"
  // against "abc", the empty run leaves "c" against "bc" and fails; swallowing "b" leaves "c"
  // against "c", which matches.
  if (*pattern == '*')
    return wildcard_match(pattern + 1, text) || (*text && wildcard_match(pattern, text + 1));
  // Any other character must equal the next character of the text exactly, case included. There is
  // no single-character wildcard and no escape, so "*" in a filter always means a run.
  return *text && *pattern == *text && wildcard_match(pattern + 1, text + 1);
}

// Indexes ViewState::handlers and kEventNames, with kEvents as their size. A new event goes before
// kEvents, with its name at the same place in kEventNames.
enum Event {
  kWebMessageReceived,
  kWebResourceRequested,
  kNavigationStarting,
  kFrameNavigationStarting,
  kNavigationCompleted,
  kNewWindowRequested,
  kProcessFailed,
  kContextMenuRequested,
  kEvents
};
// In the order of Event. These are the keys of a view's "handlers" object in the "views" answer
// and the names used in error answers.
const char* const kEventNames[kEvents] = {
    "WebMessageReceived",  "WebResourceRequested", "NavigationStarting", "FrameNavigationStarting",
    "NavigationCompleted", "NewWindowRequested",   "ProcessFailed",      "ContextMenuRequested"};

// Declared ahead because ViewState points at a WebView before WebView is defined.
struct WebView;

// All the double records of one view, read and written under g_mutex. g_views owns it and never
// removes it, even after Close, so a view's index in requests stays the same and its WebView,
// Settings and Controller can point at it without holding it.
struct ViewState {
  // The window the view was made in, reported as "hwnd" so that tests can find a view by its
  // window's title.
  HWND parent = nullptr;
  int environment = -1;    // the index of the environment that made it
  UINT32 browser_pid = 0;  // the browser process that served it
  // Held until the view is closed, then only by the shell: once the shell lets it go its
  // memory serves the next view, as an allocator hands out a block just freed.
  WebView* view = nullptr;
  // Kept in call order: navigated from Navigate, scripts from AddScriptToExecuteOnDocumentCreated,
  // executed from ExecuteScript, posted from PostWebMessageAsJson, and filters from
  // AddWebResourceRequestedFilter, which raise_resource matches against.
  std::vector<std::string> navigated, scripts, executed, posted, filters;
  // The last put_Bounds, or all zero before any.
  RECT bounds{};
  bool visible = true;
  // Starts at these values, and only the put_ methods change them; the getters are left as stubs.
  // The keys must be the same text as the kDevTools-style constants below, or a put adds a new key
  // instead of changing one of these.
  std::map<std::string, bool> settings = {
      {"AreDevToolsEnabled", true},
      {"AreHostObjectsAllowed", true},
      {"IsWebMessageEnabled", true},
      {"AreDefaultContextMenusEnabled", true},
      {"IsStatusBarEnabled", true},
      {"IsZoomControlEnabled", true},
      {"AreBrowserAcceleratorKeysEnabled", true},
      {"IsPasswordAutosaveEnabled", false},
      {"IsGeneralAutofillEnabled", true},
      {"IsPinchZoomEnabled", true},
      {"IsSwipeNavigationEnabled", true},
      {"IsReputationCheckingRequired", true},
  };
  // Only counts MoveFocus calls; the reason given is dropped.
  int move_focus = 0;
  int parent_moved = 0;
  json backgrounds = json::array();  // each put_DefaultBackgroundColor, in order
  // Set once by the controller's Close and never cleared. closed() reads it to drop completions,
  // and raise reads it to refuse events.
  bool closed = false;
  // What get_Source answers: the last Navigate, or the uri of a top-level NavigationStarting that
  // no handler cancelled.
  std::string source = "about:blank";
  // Token and handler for each event, in order of registration, each holding the reference
  // add_handler took. The remove_ slots are stubs, so a registered handler stays in its list.
  std::vector<std::pair<INT64, IUnknown*>> handlers[kEvents];
};

// kFailAtOnce makes the create call return the HRESULT itself. kFailInCompletion returns S_OK and
// passes the HRESULT to the completion handler. kControllerFails lets the environment succeed and
// fails each controller creation that no script covers.
enum class Outcome { kSuccess, kFailAtOnce, kFailInCompletion, kControllerFails };

std::mutex g_mutex;  // guards everything below
// Apply to every creation that no script entry covers; "set_outcome" changes them.
Outcome g_outcome = Outcome::kSuccess;
HRESULT g_outcome_hr = S_OK;
// One entry per environment creation call, failed or not, so an environment's index is its
// position here.
std::vector<json> g_environments;
// The interface versions the runtime being played offers.
struct Runtime {
  int settings = 8;  // ICoreWebView2Settings up to this version
  // Whether QueryInterface for ICoreWebView2Controller2 succeeds; the table is the Controller2 one
  // either way.
  bool controller2 = true;
  bool webview11 = true;  // ICoreWebView2 up to ICoreWebView2_11, or the first version alone
};
// The offers functions read this on each query, so a "set_runtime" also changes what objects made
// earlier answer.
Runtime g_runtime;
// Every view made, oldest first. A view's position is its "view" number in requests and its place
// in the "views" answer.
std::vector<std::unique_ptr<ViewState>> g_views;
// One counter for view and environment events alike, starting at 1, so no two registrations in the
// process share a token.
INT64 g_next_token = 1;
HWND g_window = nullptr;  // the double's message-only window

constexpr UINT kRunPosted = WM_APP + 1;  // lParam: a std::function<void()>* to run and delete
// Posted work belongs to its message alone. Sent work is shared, so a sender that gave up waiting
// does not free it while the window is still running it.
constexpr UINT kRunSent = WM_APP + 2;    // lParam: a std::shared_ptr<std::function<void()>>*

// Runs on the thread that made g_window, from that thread's message loop. While that thread pumps
// no messages, no completion, event or lifecycle request runs.
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunPosted) {
    // The unique_ptr deletes the function once it has run, even if it throws.
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lp));
    (*work)();
    return 0;
  }
  if (msg == kRunSent) {
    std::unique_ptr<std::shared_ptr<std::function<void()>>> work(
        reinterpret_cast<std::shared_ptr<std::function<void()>>*>(lp));
    (**work)();
    // 1 tells on_loop_thread that the work ran. A message left to default handling does not give
    // this answer.
    return 1;
  }
  // Every other message, including those Windows sends at the window's creation, gets default
  // handling.
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Read under the lock because ensure_loop_window may set it from another thread. It is null before
// the first environment creation.
HWND loop_window() {
  std::lock_guard lock(g_mutex);
  return g_window;
}

// Runs work later, from the message loop of the thread that made the double's window.
void later(std::function<void()> work) {
  // Posting returns at once, so the work runs after the current call has returned, as the runtime
  // completes asynchronously. Work posted from one thread reaches the window in the order it was
  // posted.
  PostMessageW(loop_window(), kRunPosted, 0,
               reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
}

// Declared here for the thread that ensure_loop_window starts.
void serve_pipe();

// Makes the double's window on the calling thread and opens the control pipe, once.
void ensure_loop_window() {
  // Held across the check and the creation, so two threads creating environments at once make only
  // one window and one pipe thread.
  std::lock_guard lock(g_mutex);
  // Every later call returns here, whatever its thread. All completions and events then run on the
  // thread of the first creation.
  if (g_window) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  // The program's own module, not the double's.
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LinkwardWebView2Double";
  RegisterClassW(&wc);
  // HWND_MESSAGE makes a message-only window: it is never shown and gets no broadcasts, only what
  // the double posts or sends to it.
  g_window =
      CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  // Started once, together with the window. The thread serves the pipe until a pipe instance
  // cannot be made.
  CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        serve_pipe();
        return 0;
      },
      nullptr, 0, nullptr);
}

// Any slot not filled in answers E_NOTIMPL, so a shell that calls a method the double does not
// play gets a failure it can check.
HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// The common head of every object the double hands out. lpVtbl must come first, because the
// interface pointer is the object's own address and the C interfaces read their vtable through it.
struct Object {
  const void* lpVtbl = nullptr;
  // Starts at 1 for the reference of whoever made it. It is atomic because the shell may AddRef
  // and Release from any thread.
  std::atomic<ULONG> refs{1};
  // The base interface answered beside IUnknown.
  const IID* iid = nullptr;
  const IID* const* also = nullptr;  // further interfaces it answers for, up to a null
  // Set by make to delete with the right type. Some objects replace it so that it first releases
  // what they hold.
  void (*destroy)(Object*) = nullptr;
  // The later versions of its interface that it answers for, when the runtime being
  // played offers them; its vtable is that of the latest.
  bool (*offers)(REFIID) = nullptr;
};

// A new object, in the memory of an earlier one when reuse is given.
template <class T, class Vtbl>
T* make(const Vtbl* vtbl, const IID& iid, T* reuse = nullptr) {
  // With reuse, the old object's destructor runs and the new one is built in the same memory, so
  // the same address comes back. A WebView the shell let go of is handed out again this way as the
  // next view.
  if (reuse) reuse->~T();
  T* o = reuse ? new (reuse) T() : new T();
  o->lpVtbl = vtbl;
  o->iid = &iid;
  // The default destroy deletes as T, so T's own destructor runs.
  o->destroy = [](Object* p) { delete static_cast<T*>(p); };
  return o;
}

template <class I>
HRESULT STDMETHODCALLTYPE query_interface(I* self, REFIID riid, void** out) {
  // Every interface pointer here is an Object's address, so the cast reaches the object's fields.
  auto* o = reinterpret_cast<Object*>(self);
  if (!out) return E_POINTER;
  // A match in any way hands back self, because each object has one vtable, that of the latest
  // version it plays.
  bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *o->iid);
  // Walks the also list up to its null, stopping at the first match.
  for (const IID* const* more = o->also; more && *more && !known; ++more) known = IsEqualIID(riid, **more);
  // offers is asked last, only when the fixed interfaces did not match.
  known = known || (o->offers && o->offers(riid));
  if (known) {
    // Each successful query adds a reference, which the caller must release.
    ++o->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <class I>
ULONG STDMETHODCALLTYPE add_ref(I* self) {
  return ++reinterpret_cast<Object*>(self)->refs;
}

template <class I>
ULONG STDMETHODCALLTYPE release(I* self) {
  auto* o = reinterpret_cast<Object*>(self);
  // When the count reaches zero, destroy frees or recycles the object, and the caller must not
  // touch it again.
  ULONG left = --o->refs;
  if (left == 0) o->destroy(o);
  return left;
}

// A vtable of stubs with IUnknown's three methods.
template <class I, class Vtbl>
Vtbl unknown_vtbl() {
  // Every slot gets the stub first; only then are IUnknown's three methods put in, and the callers
  // fill the methods they play.
  Vtbl v;
  // The slot loop below covers the struct exactly only if it is made of pointers alone.
  static_assert(sizeof v % sizeof(void*) == 0);
  void** slot = reinterpret_cast<void**>(&v);
  for (std::size_t i = 0; i < sizeof v / sizeof(void*); ++i)
    slot[i] = reinterpret_cast<void*>(&not_implemented);
  v.QueryInterface = query_interface<I>;
  v.AddRef = add_ref<I>;
  v.Release = release<I>;
  return v;
}

template <class I>
void release_if(I* p) {
  // Skips null, and calls through IUnknown because every vtable here begins with IUnknown's three
  // methods.
  if (p) reinterpret_cast<IUnknown*>(p)->lpVtbl->Release(reinterpret_cast<IUnknown*>(p));
}

template <class I>
void add_ref_if(I* p) {
  if (p) reinterpret_cast<IUnknown*>(p)->lpVtbl->AddRef(reinterpret_cast<IUnknown*>(p));
}

// Points at its view's state, which put_setting writes into.
struct Settings : Object {
  ViewState* state = nullptr;
};

// One function per setting name: the name is a template argument, so each slot gets its own
// function with the signature the slot expects.
template <const char* Name, class I>
HRESULT STDMETHODCALLTYPE put_setting(I* self, BOOL value) {
  std::lock_guard lock(g_mutex);
  // Any nonzero BOOL counts as true.
  reinterpret_cast<Settings*>(self)->state->settings[Name] = value != FALSE;
  return S_OK;
}

// Named arrays, so that they can be template arguments of put_setting. Their text must equal the
// keys in ViewState::settings.
constexpr char kDevTools[] = "AreDevToolsEnabled";
constexpr char kHostObjects[] = "AreHostObjectsAllowed";
constexpr char kWebMessage[] = "IsWebMessageEnabled";
constexpr char kContextMenus[] = "AreDefaultContextMenusEnabled";
constexpr char kStatusBar[] = "IsStatusBarEnabled";
constexpr char kZoomControl[] = "IsZoomControlEnabled";
constexpr char kAcceleratorKeys[] = "AreBrowserAcceleratorKeysEnabled";
constexpr char kPasswordAutosave[] = "IsPasswordAutosaveEnabled";
constexpr char kGeneralAutofill[] = "IsGeneralAutofillEnabled";
constexpr char kPinchZoom[] = "IsPinchZoomEnabled";
constexpr char kSwipeNavigation[] = "IsSwipeNavigationEnabled";
constexpr char kReputationChecking[] = "IsReputationCheckingRequired";

// The settings of every version up to the runtime's.
bool offers_settings(REFIID riid) {
  // Settings2 through Settings8. The first version is the base iid and always answers.
  const IID* versions[] = {&IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                           &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5,
                           &IID_ICoreWebView2Settings6, &IID_ICoreWebView2Settings7,
                           &IID_ICoreWebView2Settings8};
  std::lock_guard lock(g_mutex);
  // With settings at 5, Settings2 through Settings5 answer and 6 to 8 do not; at 1 or below, none
  // of the later versions answer. The bound of 8 keeps the lookup inside versions.
  for (int version = 2; version <= g_runtime.settings && version <= 8; ++version) {
    if (IsEqualIID(riid, *versions[version - 2])) return true;
  }
  return false;
}

// The Settings8 table starts with the layout of every earlier version, so it serves whichever
// version the shell asked for. Only the puts are played.
const ICoreWebView2Settings8Vtbl kSettingsVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2Settings8, ICoreWebView2Settings8Vtbl>();
  using S = ICoreWebView2Settings8;
  v.put_AreDevToolsEnabled = put_setting<kDevTools, S>;
  v.put_AreHostObjectsAllowed = put_setting<kHostObjects, S>;
  v.put_IsWebMessageEnabled = put_setting<kWebMessage, S>;
  v.put_AreDefaultContextMenusEnabled = put_setting<kContextMenus, S>;
  v.put_IsStatusBarEnabled = put_setting<kStatusBar, S>;
  v.put_IsZoomControlEnabled = put_setting<kZoomControl, S>;
  v.put_AreBrowserAcceleratorKeysEnabled = put_setting<kAcceleratorKeys, S>;
  v.put_IsPasswordAutosaveEnabled = put_setting<kPasswordAutosave, S>;
  v.put_IsGeneralAutofillEnabled = put_setting<kGeneralAutofill, S>;
  v.put_IsPinchZoomEnabled = put_setting<kPinchZoom, S>;
  v.put_IsSwipeNavigationEnabled = put_setting<kSwipeNavigation, S>;
  v.put_IsReputationCheckingRequired = put_setting<kReputationChecking, S>;
  return v;
}();

// Defined below with the other scripts; the view methods take their results from them.
HRESULT next_page_script();
HRESULT next_core_webview();

// While held, the completions of AddScriptToExecuteOnDocumentCreated wait here, in order.
bool g_hold_page_scripts = false;
// Completions held while g_hold_page_scripts is set. "hold_page_scripts" with hold false posts
// them to the loop in the order they came.
std::vector<std::function<void()>> g_held_page_scripts;

void complete_page_script(std::function<void()> work) {
  {
    std::lock_guard lock(g_mutex);
    // Decided under the lock, so while "hold_page_scripts" switches, each completion is either
    // held or posted, not both.
    if (g_hold_page_scripts) {
      g_held_page_scripts.push_back(std::move(work));
      return;
    }
  }
  // Posted outside the lock because later takes g_mutex through loop_window, and a std::mutex
  // cannot be taken twice by one thread.
  later(std::move(work));
}

// The ICoreWebView2 object. It holds one reference to its Settings, which its destroy releases.
struct WebView : Object {
  ViewState* state = nullptr;
  Settings* settings = nullptr;
};

std::vector<WebView*> g_spare_views;  // the memory of views let go of, the latest last

// The pointer stays good after Close because g_views never drops a state.
ViewState& state_of(ICoreWebView2* self) { return *reinterpret_cast<WebView*>(self)->state; }

// As with the runtime, a closed view runs no handler of its events and completes nothing it
// was asked before: those completions never come.
bool closed(ViewState& v) {
  // Locked because Close may set the flag on another thread.
  std::lock_guard lock(g_mutex);
  return v.closed;
}

// Appends to whichever list of the view the member pointer names. A null text is recorded as
// empty.
HRESULT record(ICoreWebView2* self, std::vector<std::string> ViewState::*list, LPCWSTR text) {
  std::lock_guard lock(g_mutex);
  (state_of(self).*list).push_back(utf8(text));
  return S_OK;
}

// The handler takes a reference before the lock and keeps it while registered. A null token
// pointer still registers the handler; the shell just learns no token.
template <Event E, class Handler>
HRESULT STDMETHODCALLTYPE add_handler(ICoreWebView2* self, Handler* handler, EventRegistrationToken* token) {
  if (!handler) return E_INVALIDARG;
  add_ref_if(handler);
  std::lock_guard lock(g_mutex);
  INT64 value = g_next_token++;
  state_of(self).handlers[E].emplace_back(value, reinterpret_cast<IUnknown*>(handler));
  if (token) token->value = value;
  return S_OK;
}

// The first version's methods, which kWebViewVtbl copies as the head of the latest table.
const ICoreWebView2Vtbl kWebView1Vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2, ICoreWebView2Vtbl>();
  v.get_Settings = [](ICoreWebView2* self, ICoreWebView2Settings** out) -> HRESULT {
    if (!out) return E_POINTER;
    // Each call hands out the same Settings object with one more reference.
    Settings* s = reinterpret_cast<WebView*>(self)->settings;
    add_ref_if(s);
    *out = reinterpret_cast<ICoreWebView2Settings*>(s);
    return S_OK;
  };
  v.get_BrowserProcessId = [](ICoreWebView2* self, UINT32* pid) -> HRESULT {
    if (!pid) return E_POINTER;
    std::lock_guard lock(g_mutex);
    *pid = state_of(self).browser_pid;
    return S_OK;
  };
  v.get_Source = [](ICoreWebView2* self, LPWSTR* uri) -> HRESULT {
    std::lock_guard lock(g_mutex);
    // A null uri pointer gives E_POINTER through co_string.
    return co_string(state_of(self).source, uri);
  };
  // Only records the navigation and raises no event. A test raises NavigationStarting itself with
  // the "navigation_starting" request.
  v.Navigate = [](ICoreWebView2* self, LPCWSTR uri) -> HRESULT {
    std::lock_guard lock(g_mutex);
    state_of(self).navigated.push_back(utf8(uri));
    state_of(self).source = utf8(uri);
    return S_OK;
  };
  v.AddScriptToExecuteOnDocumentCreated =
      [](ICoreWebView2* self, LPCWSTR script,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
    // Recorded at once; only the completion waits.
    record(self, &ViewState::scripts, script);
    if (handler) {
      // The handler is held until its completion has run, whether or not it is invoked.
      add_ref_if(handler);
      // The result is taken now, at call time, so scripted results go to the calls in the order
      // the shell made them, even when completions are held.
      HRESULT result = next_page_script();
      ViewState* v = &state_of(self);
      complete_page_script([handler, result, v] {
        if (!closed(*v)) {
          // Succeeds with the id text "script" unless a result was scripted.
          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler_Invoke(handler, result, L"script");
        }
        // Released even when the view has closed and the handler never ran.
        release_if(handler);
      });
    }
    return S_OK;
  };
  v.ExecuteScript = [](ICoreWebView2* self, LPCWSTR script,
                       ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
    // Completes later on the loop with S_OK and the text "null", as for a script that gives no
    // value.
    record(self, &ViewState::executed, script);
    if (handler) {
      add_ref_if(handler);
      ViewState* v = &state_of(self);
      later([handler, v] {
        if (!closed(*v)) ICoreWebView2ExecuteScriptCompletedHandler_Invoke(handler, S_OK, L"null");
        release_if(handler);
      });
    }
    return S_OK;
  };
  v.PostWebMessageAsJson = [](ICoreWebView2* self, LPCWSTR message) -> HRESULT {
    // The message is stored as given, unchecked; the tests parse it.
    return record(self, &ViewState::posted, message);
  };
  v.AddWebResourceRequestedFilter = [](ICoreWebView2* self, LPCWSTR uri,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
    // Only the uri pattern is kept; the resource context plays no part in matching.
    return record(self, &ViewState::filters, uri);
  };
  v.add_WebMessageReceived = add_handler<kWebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler>;
  v.add_WebResourceRequested =
      add_handler<kWebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler>;
  v.add_NavigationStarting = add_handler<kNavigationStarting, ICoreWebView2NavigationStartingEventHandler>;
  // Same handler type as NavigationStarting, but a list of its own, raised by
  // "frame_navigation_starting".
  v.add_FrameNavigationStarting =
      add_handler<kFrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler>;
  v.add_NavigationCompleted = add_handler<kNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler>;
  v.add_NewWindowRequested = add_handler<kNewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler>;
  v.add_ProcessFailed = add_handler<kProcessFailed, ICoreWebView2ProcessFailedEventHandler>;
  return v;
}();

// Each later version's table begins with the one before it.
const ICoreWebView2_11Vtbl kWebViewVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2_11, ICoreWebView2_11Vtbl>();
  // The later table must be larger. The copy puts every first-version method at its place and
  // leaves the later slots as stubs.
  static_assert(sizeof kWebView1Vtbl < sizeof v);
  std::memcpy(&v, &kWebView1Vtbl, sizeof kWebView1Vtbl);
  // The only method played from the later versions. Its handlers go to the view's list like the
  // others.
  v.add_ContextMenuRequested = [](ICoreWebView2_11* self,
                                  ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
    // Cast because add_handler takes an ICoreWebView2; the object is the same WebView.
    return add_handler<kContextMenuRequested>(reinterpret_cast<ICoreWebView2*>(self), handler, token);
  };
  return v;
}();

// With webview11 off, only ICoreWebView2 itself answers. Otherwise every version up to _11
// answers, all served by the one table.
bool offers_webview(REFIID riid) {
  const IID* versions[] = {&IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                           &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7,
                           &IID_ICoreWebView2_8, &IID_ICoreWebView2_9, &IID_ICoreWebView2_10,
                           &IID_ICoreWebView2_11};
  std::lock_guard lock(g_mutex);
  if (!g_runtime.webview11) return false;
  for (const IID* iid : versions) {
    if (IsEqualIID(riid, *iid)) return true;
  }
  return false;
}

void view_closed(ViewState& v);

// Holds no reference to the view. get_CoreWebView2 gives references out, and the state holds the
// view until Close.
struct Controller : Object {
  ViewState* state = nullptr;
};

ViewState& state_of(ICoreWebView2Controller2* self) { return *reinterpret_cast<Controller*>(self)->state; }

// Read each time under the lock, so a "set_runtime" applies to controllers already made.
bool offers_controller2(REFIID riid) {
  std::lock_guard lock(g_mutex);
  return g_runtime.controller2 && IsEqualIID(riid, IID_ICoreWebView2Controller2);
}

// The colour as "#rrggbbaa", with how many navigations the view had been asked for before it.
HRESULT STDMETHODCALLTYPE put_default_background_color(ICoreWebView2Controller2* self, COREWEBVIEW2_COLOR c) {
  // R 255, G 0, B 0, A 255 reads "#ff0000ff". That text needs ten characters with the terminator,
  // within 16. after_navigations at 0 means the colour came before the first Navigate.
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", c.R, c.G, c.B, c.A);
  std::lock_guard lock(g_mutex);
  ViewState& v = *reinterpret_cast<Controller*>(self)->state;
  v.backgrounds.push_back({{"color", text}, {"after_navigations", v.navigated.size()}});
  return S_OK;
}

const ICoreWebView2Controller2Vtbl kControllerVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2Controller2, ICoreWebView2Controller2Vtbl>();
  v.put_DefaultBackgroundColor = put_default_background_color;
  v.get_CoreWebView2 = [](ICoreWebView2Controller2* self, ICoreWebView2** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A scripted failure is returned before any reference is taken.
    if (HRESULT hr = next_core_webview(); FAILED(hr)) return hr;
    // Null once the WebView has been destroyed; the shell then gets null with S_OK.
    WebView* view = state_of(self).view;
    add_ref_if(view);
    *out = reinterpret_cast<ICoreWebView2*>(view);
    return S_OK;
  };
  v.put_Bounds = [](ICoreWebView2Controller2* self, RECT bounds) -> HRESULT {
    std::lock_guard lock(g_mutex);
    // Stored as given, without any check of the corners.
    state_of(self).bounds = bounds;
    return S_OK;
  };
  v.get_Bounds = [](ICoreWebView2Controller2* self, RECT* bounds) -> HRESULT {
    if (!bounds) return E_POINTER;
    std::lock_guard lock(g_mutex);
    *bounds = state_of(self).bounds;
    return S_OK;
  };
  v.put_IsVisible = [](ICoreWebView2Controller2* self, BOOL visible) -> HRESULT {
    std::lock_guard lock(g_mutex);
    state_of(self).visible = visible != FALSE;
    return S_OK;
  };
  v.get_IsVisible = [](ICoreWebView2Controller2* self, BOOL* visible) -> HRESULT {
    if (!visible) return E_POINTER;
    std::lock_guard lock(g_mutex);
    *visible = state_of(self).visible;
    return S_OK;
  };
  // Only counted; the reason is dropped.
  v.MoveFocus = [](ICoreWebView2Controller2* self, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
    std::lock_guard lock(g_mutex);
    ++state_of(self).move_focus;
    return S_OK;
  };
  v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller2* self) -> HRESULT {
    std::lock_guard lock(g_mutex);
    ++state_of(self).parent_moved;
    return S_OK;
  };
  v.Close = [](ICoreWebView2Controller2* self) -> HRESULT {
    ViewState& v = state_of(self);
    {
      std::lock_guard lock(g_mutex);
      // A second Close does nothing and succeeds.
      if (v.closed) return S_OK;
      // Set under the lock before anything else, so completions and events from here on find the
      // view closed.
      v.closed = true;
    }
    // May end the environment's browser process when this was its last open view. It runs outside
    // the lock because it takes g_mutex itself.
    view_closed(v);
    // Drops the reference the state held since make_view. Once the shell has let go too, the
    // memory goes to g_spare_views.
    release_if(reinterpret_cast<ICoreWebView2*>(v.view));
    return S_OK;
  };
  return v;
}();

// content carries the reference taken in CreateWebResourceResponse until destroy.
struct Response : Object {
  IStream* content = nullptr;
  int status = 0;
  std::string reason, headers;
};

// Only stubs: the shell just builds responses and hands them back, and raise_resource reads the
// fields directly.
const ICoreWebView2WebResourceResponseVtbl kResponseVtbl =
    unknown_vtbl<ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponseVtbl>();

// Built by raise_resource from the request's uri and method, GET when none is given.
struct Request : Object {
  std::string uri, method;
};

const ICoreWebView2WebResourceRequestVtbl kRequestVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequestVtbl>();
  v.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
    return co_string(reinterpret_cast<Request*>(self)->uri, uri);
  };
  v.get_Method = [](ICoreWebView2WebResourceRequest* self, LPWSTR* method) {
    return co_string(reinterpret_cast<Request*>(self)->method, method);
  };
  return v;
}();

// Like the runtime, an environment runs one browser process at a time, each with an id of
// its own. One that has ended or is ending (after a crash, or once the last view it served
// is closed) keeps the user data folder until its BrowserProcessExited: until then a new
// environment cannot start, and a view asked of the environment waits. The environment's
// next view then binds a new browser process.

const HRESULT kFolderInUse = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// What one environment creation gets: the outcome and the HRESULT it fails with.
struct Creation {
  Outcome outcome = Outcome::kSuccess;
  HRESULT hr = S_OK;
};
std::deque<Creation> g_environment_script;  // the next environment creations, before g_outcome
std::deque<HRESULT> g_controller_script;    // the next controller creations, before g_outcome
// The next creations of views in the window of each title, before g_controller_script.
std::map<std::string, std::deque<HRESULT>> g_window_controller_script;
std::deque<HRESULT> g_page_script;          // the next AddScriptToExecuteOnDocumentCreated completions
std::deque<HRESULT> g_core_webview_script;  // the next controllers' get_CoreWebView2
// Each controller creation that got past waiting, with its window, environment and result, in
// order; "views" reports it as "controllers".
std::vector<json> g_controller_attempts;

struct Environment;

// An environment's browser process: running while exiting is false, ending while exiting is true
// and exited false, and gone once both are true, until its next successful view binds a new
// process and clears both.
struct EnvironmentState {
  int index = 0;                               // in g_environments
  Environment* environment = nullptr;          // held for the life of the process
  UINT32 browser_pid = 0;                      // its browser process, the latest bound
  bool exiting = false;                        // that process has ended or is ending
  bool exited = false;                         // and its BrowserProcessExited has been raised
  std::vector<std::function<void()>> waiting;  // creations of views asked for while it ends
  // Each handler here holds a reference from add_environment_handler.
  std::vector<std::pair<INT64, IUnknown*>> exited_handlers, version_handlers;
};
// Only environments whose creation succeeded, so a position here need not be the index;
// environment_state looks an environment up by its index.
std::vector<std::unique_ptr<EnvironmentState>> g_environment_states;
// One counter for all environments, so no two browser processes share an id.
UINT32 g_next_browser_pid = 4242;
bool g_exits_by_themselves = false;  // an ended browser process raises its exit unasked

json browser_exited(EnvironmentState& e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);

// The browser process of e has ended: where exits come by themselves, its exit is raised
// once the loop gets to it.
void browser_ended(EnvironmentState& e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  {
    std::lock_guard lock(g_mutex);
    // Otherwise the process stays ending until a test sends "browser_exited".
    if (!g_exits_by_themselves) return;
  }
  // Keeping &e is fine because environment states are never removed.
  later([&e, kind] { browser_exited(e, kind); });
}

struct Environment : Object {
  EnvironmentState* state = nullptr;
};

// A plain search, to be called with g_mutex held. Null for an environment that failed or has not
// completed.
EnvironmentState* environment_state(int index) {
  for (auto& e : g_environment_states) {
    if (e->index == index) return e.get();
  }
  return nullptr;
}

// To be called with g_mutex held. While any environment is ending, its folder is taken, as
// next_environment_creation needs.
bool folder_held() {
  for (auto& e : g_environment_states) {
    if (e->exiting && !e->exited) return true;
  }
  return false;
}

// Once every view of an environment is closed, its browser process shuts down.
void view_closed(ViewState& v) {
  EnvironmentState* e = nullptr;
  {
    std::lock_guard lock(g_mutex);
    e = environment_state(v.environment);
    // Nothing changes for an unknown environment or one already ending, for instance after a
    // crash.
    if (!e || e->exiting) return;
    for (auto& other : g_views) {
      // Any other open view of the environment keeps its browser process running.
      if (other->environment == v.environment && !other->closed) return;
    }
    // With views 0 and 1 open in environment 0, closing view 0 returns above; closing view 1 then
    // reaches here and sets exiting.
    e->exiting = true;
  }
  // Outside the lock, because browser_ended takes it.
  browser_ended(*e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
}

// The result the next environment creation gets, and whether the create call itself
// returns it.
Creation next_environment_creation() {
  // To be called with g_mutex held. It starts from the global outcome.
  Creation c{g_outcome, g_outcome_hr};
  // A scripted entry, when there is one, takes the place of the global outcome and is used up.
  if (!g_environment_script.empty()) {
    c = g_environment_script.front();
    g_environment_script.pop_front();
  }
  // kControllerFails concerns only controllers, so an environment creation under it succeeds.
  if (c.outcome == Outcome::kControllerFails) c = Creation{};
  // A creation that would succeed fails in its completion with kFolderInUse while any environment
  // is ending, for instance after its last view closed and before its BrowserProcessExited. A
  // scripted failure keeps its own result.
  if (c.outcome == Outcome::kSuccess && folder_held()) c = Creation{Outcome::kFailInCompletion, kFolderInUse};
  return c;
}

// The next scripted result, S_OK once the script is spent.
HRESULT next_of(std::deque<HRESULT>& script) {
  // The script is shared with the pipe thread, so it is read under the lock.
  std::lock_guard lock(g_mutex);
  if (script.empty()) return S_OK;
  HRESULT hr = script.front();
  script.pop_front();
  return hr;
}

HRESULT next_page_script() { return next_of(g_page_script); }
HRESULT next_core_webview() { return next_of(g_core_webview_script); }

// To be called with g_mutex held. Order: the queue for the window's title, then the general
// script, then the global outcome, which fails only under kControllerFails.
HRESULT next_controller_creation(const std::string& title) {
  HRESULT hr = g_outcome == Outcome::kControllerFails ? g_outcome_hr : S_OK;
  auto own = g_window_controller_script.find(title);
  // An empty queue for the title falls through to the general script.
  if (own != g_window_controller_script.end() && !own->second.empty()) {
    hr = own->second.front();
    own->second.pop_front();
  } else if (!g_controller_script.empty()) {
    hr = g_controller_script.front();
    g_controller_script.pop_front();
  }
  return hr;
}

template <class Handler>
HRESULT add_environment_handler(ICoreWebView2Environment5* self, Handler* handler,
                                EventRegistrationToken* token,
                                std::vector<std::pair<INT64, IUnknown*>> EnvironmentState::*list) {
  // Same rules as add_handler, but the list is one of the environment's, chosen by member pointer.
  if (!handler) return E_INVALIDARG;
  add_ref_if(handler);
  std::lock_guard lock(g_mutex);
  INT64 value = g_next_token++;
  (reinterpret_cast<Environment*>(self)->state->*list)
      .emplace_back(value, reinterpret_cast<IUnknown*>(handler));
  if (token) token->value = value;
  return S_OK;
}

Controller* make_view(HWND parent, int environment, UINT32 browser_pid) {
  // Filled before it is shared; the state goes into g_views last, under the lock.
  auto state = std::make_unique<ViewState>();
  state->parent = parent;
  state->environment = environment;
  state->browser_pid = browser_pid;
  // The Settings starts with the one reference that its WebView owns.
  auto* settings = make<Settings>(&kSettingsVtbl, IID_ICoreWebView2Settings);
  settings->offers = offers_settings;
  settings->state = state.get();
  WebView* spare = nullptr;
  {
    std::lock_guard lock(g_mutex);
    // The latest freed view memory is used first, so the next view takes the address the shell
    // just let go of.
    if (!g_spare_views.empty()) {
      spare = g_spare_views.back();
      g_spare_views.pop_back();
    }
  }
  auto* view = make<WebView>(&kWebViewVtbl, IID_ICoreWebView2, spare);
  // Releases the Settings, clears the state's pointer so get_CoreWebView2 then hands out null, and
  // keeps the memory in g_spare_views instead of freeing it.
  view->destroy = [](Object* p) {
    auto* gone = static_cast<WebView*>(p);
    release_if(reinterpret_cast<ICoreWebView2Settings*>(gone->settings));
    std::lock_guard lock(g_mutex);
    if (gone->state->view == gone) gone->state->view = nullptr;
    g_spare_views.push_back(gone);
  };
  view->offers = offers_webview;
  view->state = state.get();
  view->settings = settings;
  // The state holds the reference the WebView was made with; Close drops it.
  state->view = view;
  // Returned with its one reference, which complete_view drops after handing it to the shell.
  auto* controller = make<Controller>(&kControllerVtbl, IID_ICoreWebView2Controller);
  controller->offers = offers_controller2;
  controller->state = state.get();
  std::lock_guard lock(g_mutex);
  g_views.push_back(std::move(state));
  return controller;
}

// The completion of a view's creation, on the loop; one asked for while the environment's
// browser process ends comes once that process has exited.
void complete_view(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                   EnvironmentState* e) {
  HRESULT failure = S_OK;
  UINT32 pid = 0;
  wchar_t title[256] = L"";
  // Read before the lock. A title longer than 255 characters is cut, so a per-window script needs
  // a shorter title.
  GetWindowTextW(parent, title, 256);
  {
    std::lock_guard lock(g_mutex);
    // Asked for while the browser process ends: the whole completion is queued, browser_exited
    // posts it again, and the handler keeps its reference meanwhile.
    if (e->exiting && !e->exited) {
      e->waiting.push_back([parent, handler, e] { complete_view(parent, handler, e); });
      return;
    }
    // Taken only when the creation goes ahead, so a queued creation takes its script entry when it
    // finally runs.
    failure = next_controller_creation(utf8(title));
    // The first successful view after an exit binds a new browser process: with the counter at 7,
    // the environment's pid becomes 7 and the counter 8. A failure leaves the environment exited.
    if (SUCCEEDED(failure) && e->exited) {
      e->browser_pid = g_next_browser_pid++;
      e->exiting = e->exited = false;
    }
    pid = e->browser_pid;
    g_controller_attempts.push_back({{"hwnd", reinterpret_cast<std::uintptr_t>(parent)},
                                     {"environment", e->index},
                                     {"result", static_cast<std::int64_t>(failure)}});
  }
  // The handler gets the failure and a null controller.
  if (FAILED(failure)) {
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_Invoke(handler, failure, nullptr);
  } else {
    Controller* controller = make_view(parent, e->index, pid);
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_Invoke(
        handler, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
    // Drops the reference make_view gave; a shell that keeps the controller must have added one of
    // its own.
    release_if(reinterpret_cast<ICoreWebView2Controller*>(controller));
  }
  // The reference taken in CreateCoreWebView2Controller.
  release_if(handler);
}

// Ends with a null, as Object::also requires. All four are served by the Environment5 table.
const IID* const kEnvironmentInterfaces[] = {&IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                                             &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5,
                                             nullptr};

const ICoreWebView2Environment5Vtbl kEnvironmentVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2Environment5, ICoreWebView2Environment5Vtbl>();
  v.CreateCoreWebView2Controller =
      [](ICoreWebView2Environment5* self, HWND parent,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
    // A null handler is refused before anything is queued.
    if (!handler) return E_POINTER;
    EnvironmentState* e = reinterpret_cast<Environment*>(self)->state;
    add_ref_if(handler);
    // Returns S_OK at once; any failure reaches the handler in the completion.
    later([parent, handler, e] { complete_view(parent, handler, e); });
    return S_OK;
  };
  // The response is not tied to the environment; the content stream is held until the response is
  // destroyed.
  v.CreateWebResourceResponse = [](ICoreWebView2Environment5*, IStream* content, int status, LPCWSTR reason,
                                   LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
    if (!out) return E_POINTER;
    auto* r = make<Response>(&kResponseVtbl, IID_ICoreWebView2WebResourceResponse);
    add_ref_if(content);
    r->content = content;
    r->status = status;
    r->reason = utf8(reason);
    r->headers = utf8(headers);
    r->destroy = [](Object* p) {
      auto* response = static_cast<Response*>(p);
      release_if(response->content);
      delete response;
    };
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(r);
    return S_OK;
  };
  v.add_NewBrowserVersionAvailable = [](ICoreWebView2Environment5* self,
                                        ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                        EventRegistrationToken* token) -> HRESULT {
    return add_environment_handler(self, handler, token, &EnvironmentState::version_handlers);
  };
  v.add_BrowserProcessExited = [](ICoreWebView2Environment5* self,
                                  ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
    return add_environment_handler(self, handler, token, &EnvironmentState::exited_handlers);
  };
  return v;
}();

struct WebMessageArgs : Object {
  std::string source, message;
};

const ICoreWebView2WebMessageReceivedEventArgsVtbl kWebMessageArgsVtbl = [] {
  auto v =
      unknown_vtbl<ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  v.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) {
    return co_string(reinterpret_cast<WebMessageArgs*>(self)->source, source);
  };
  v.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* message) {
    return co_string(reinterpret_cast<WebMessageArgs*>(self)->message, message);
  };
  // The message text wrapped as a JSON string literal: the text hi reads "hi", quotes included,
  // with any quote inside escaped.
  v.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* message) {
    return co_string(json(reinterpret_cast<WebMessageArgs*>(self)->message).dump(), message);
  };
  return v;
}();

// Holds the request and the latest response a handler set.
struct ResourceArgs : Object {
  Request* request = nullptr;
  Response* response = nullptr;
};

const ICoreWebView2WebResourceRequestedEventArgsVtbl kResourceArgsVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2WebResourceRequestedEventArgs,
                        ICoreWebView2WebResourceRequestedEventArgsVtbl>();
  v.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                     ICoreWebView2WebResourceRequest** out) {
    if (!out) return E_POINTER;
    Request* r = reinterpret_cast<ResourceArgs*>(self)->request;
    add_ref_if(r);
    *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(r);
    return S_OK;
  };
  v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                      ICoreWebView2WebResourceResponse* response) {
    auto* args = reinterpret_cast<ResourceArgs*>(self);
    // The new response gets its reference before the old one is released, so setting the same
    // response again keeps it alive.
    add_ref_if(response);
    release_if(args->response);
    args->response = reinterpret_cast<Response*>(response);
    return S_OK;
  };
  return v;
}();

struct NavigationStartingArgs : Object {
  std::string uri;
  bool cancel = false;
};

const ICoreWebView2NavigationStartingEventArgsVtbl kNavigationStartingArgsVtbl = [] {
  auto v =
      unknown_vtbl<ICoreWebView2NavigationStartingEventArgs, ICoreWebView2NavigationStartingEventArgsVtbl>();
  v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
    return co_string(reinterpret_cast<NavigationStartingArgs*>(self)->uri, uri);
  };
  v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    // A handler that sets Cancel makes "navigation_starting" answer cancelled and leaves the
    // source as it was.
    reinterpret_cast<NavigationStartingArgs*>(self)->cancel = cancel != FALSE;
    return S_OK;
  };
  return v;
}();

struct NewWindowArgs : Object {
  std::string uri;
  bool handled = false;
};

const ICoreWebView2NewWindowRequestedEventArgsVtbl kNewWindowArgsVtbl = [] {
  auto v =
      unknown_vtbl<ICoreWebView2NewWindowRequestedEventArgs, ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
    return co_string(reinterpret_cast<NewWindowArgs*>(self)->uri, uri);
  };
  v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
    // Reported as "handled" in the answer to "new_window".
    reinterpret_cast<NewWindowArgs*>(self)->handled = handled != FALSE;
    return S_OK;
  };
  return v;
}();

struct ProcessFailedArgs : Object {
  // Set from the request's "kind" number, or to BROWSER_PROCESS_EXITED by "browser_crash".
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};

const ICoreWebView2ProcessFailedEventArgsVtbl kProcessFailedArgsVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgsVtbl>();
  v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                               COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = reinterpret_cast<ProcessFailedArgs*>(self)->kind;
    return S_OK;
  };
  return v;
}();

struct NavigationCompletedArgs : Object {
  bool success = true;
};

const ICoreWebView2NavigationCompletedEventArgsVtbl kNavigationCompletedArgsVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2NavigationCompletedEventArgs,
                        ICoreWebView2NavigationCompletedEventArgsVtbl>();
  v.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* self, BOOL* success) {
    if (!success) return E_POINTER;
    *success = reinterpret_cast<NavigationCompletedArgs*>(self)->success;
    return S_OK;
  };
  return v;
}();

// Every handler of the event, each held until the caller releases it.
std::vector<IUnknown*> handlers_of(ViewState& v, Event e) {
  // A copy with a reference on each handler, so the handlers run without the lock while the list
  // may change.
  std::lock_guard lock(g_mutex);
  std::vector<IUnknown*> out;
  for (auto& [token, handler] : v.handlers[e]) {
    add_ref_if(handler);
    out.push_back(handler);
  }
  return out;
}

// Calls every handler of event e of view v with the view as sender and args.
template <class Handler, class Args>
json raise(ViewState& v, Event e, Args* args) {
  // As with the runtime, a closed view raises nothing; the answer says why.
  if (closed(v))
    return {{"error", std::string("the view is closed: no handler of ") + kEventNames[e] + " runs"}};
  std::vector<IUnknown*> handlers = handlers_of(v, e);
  // An error answer, so a test can tell that nothing ran.
  if (handlers.empty()) return {{"error", std::string("the view has no handler for ") + kEventNames[e]}};
  json out = json::object();
  for (IUnknown* h : handlers) {
    auto* handler = reinterpret_cast<Handler*>(h);
    HRESULT hr = handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(v.view), args);
    // Failures are gathered under "failed", and the remaining handlers still run.
    if (FAILED(hr)) out["failed"].push_back(static_cast<std::int64_t>(hr));
    release_if(h);
  }
  return out;
}

// High half first: the bytes 0x0a and 0xff read "0aff".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The stream's bytes from where it stands, as the runtime reads a response.
std::string read_stream(IStream* stream) {
  // A null stream reads as empty.
  std::string out;
  if (!stream) return out;
  char buf[65536];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = IStream_Read(stream, buf, sizeof buf, &got);
    out.append(buf, got);
    // Stops at a failure or at a read of nothing; bytes read before a failure are kept.
    if (FAILED(hr) || got == 0) break;
  }
  return out;
}

json raise_resource(ViewState& v, const json& req) {
  std::string uri = req.value("uri", "");
  bool filtered = false;
  {
    std::lock_guard lock(g_mutex);
    for (const std::string& f : v.filters) filtered = filtered || wildcard_match(f.c_str(), uri.c_str());
  }
  // No match: no handler runs, as the runtime raises the event only for filtered requests.
  if (!filtered) return {{"raised", false}};
  auto* request = make<Request>(&kRequestVtbl, IID_ICoreWebView2WebResourceRequest);
  request->uri = uri;
  request->method = req.value("method", "GET");
  auto* args = make<ResourceArgs>(&kResourceArgsVtbl, IID_ICoreWebView2WebResourceRequestedEventArgs);
  args->request = request;
  args->destroy = [](Object* p) {
    auto* a = static_cast<ResourceArgs*>(p);
    release_if(reinterpret_cast<ICoreWebView2WebResourceRequest*>(a->request));
    release_if(reinterpret_cast<ICoreWebView2WebResourceResponse*>(a->response));
    delete a;
  };
  json answer = raise<ICoreWebView2WebResourceRequestedEventHandler>(
      v, kWebResourceRequested, reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  // An error answer is returned as it is, without "raised".
  if (!answer.contains("error")) {
    answer["raised"] = true;
    answer["responded"] = args->response != nullptr;
    if (Response* r = args->response) {
      answer["status"] = r->status;
      answer["reason"] = r->reason;
      answer["headers"] = r->headers;
      // The body is read from where the stream stands, so a stream that a handler left at its end
      // reads as empty.
      answer["body_hex"] = hex(read_stream(r->content));
    }
  }
  // Releasing the args also releases the request and any response.
  release_if(reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  return answer;
}

// Makes an args object of type T, raises event e with it, and answers what answer reads
// from it afterwards.
template <class Handler, class IArgs, class T, class Vtbl>
json raise_with(ViewState& v, Event e, const Vtbl* vtbl, const IID& iid, const std::function<void(T&)>& fill,
                const std::function<void(T&, json&)>& answer) {
  // fill runs before the handlers, answer after them and only without an error; the args are
  // released after both.
  T* args = make<T>(vtbl, iid);
  fill(*args);
  json out = raise<Handler>(v, e, reinterpret_cast<IArgs*>(args));
  if (!out.contains("error") && answer) answer(*args, out);
  release_if(reinterpret_cast<IArgs*>(args));
  return out;
}

// A context menu's items by name, "-" standing for a separator.
struct MenuItem : Object {
  std::string name;
};

const ICoreWebView2ContextMenuItemVtbl kMenuItemVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2ContextMenuItem, ICoreWebView2ContextMenuItemVtbl>();
  v.get_Name = [](ICoreWebView2ContextMenuItem* self, LPWSTR* name) {
    const std::string& n = reinterpret_cast<MenuItem*>(self)->name;
    // "-" stands for a separator and is named "separator".
    return co_string(n == "-" ? "separator" : n, name);
  };
  v.get_Kind = [](ICoreWebView2ContextMenuItem* self, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = reinterpret_cast<MenuItem*>(self)->name == "-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                                           : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    return S_OK;
  };
  return v;
}();

struct MenuItems : Object {
  std::vector<std::string> names;
};

const ICoreWebView2ContextMenuItemCollectionVtbl kMenuItemsVtbl = [] {
  using C = ICoreWebView2ContextMenuItemCollection;
  auto v = unknown_vtbl<C, ICoreWebView2ContextMenuItemCollectionVtbl>();
  v.get_Count = [](C* self, UINT32* count) {
    if (!count) return E_POINTER;
    *count = static_cast<UINT32>(reinterpret_cast<MenuItems*>(self)->names.size());
    return S_OK;
  };
  v.GetValueAtIndex = [](C* self, UINT32 index, ICoreWebView2ContextMenuItem** out) {
    if (!out) return E_POINTER;
    auto& names = reinterpret_cast<MenuItems*>(self)->names;
    // An index past the end gets E_INVALIDARG.
    if (index >= names.size()) return E_INVALIDARG;
    // A new item on each call, with the one reference the caller releases.
    auto* item = make<MenuItem>(&kMenuItemVtbl, IID_ICoreWebView2ContextMenuItem);
    item->name = names[index];
    *out = reinterpret_cast<ICoreWebView2ContextMenuItem*>(item);
    return S_OK;
  };
  v.RemoveValueAtIndex = [](C* self, UINT32 index) {
    auto& names = reinterpret_cast<MenuItems*>(self)->names;
    if (index >= names.size()) return E_INVALIDARG;
    // The removal is what raise_context_menu later reports as the items left.
    names.erase(names.begin() + index);
    return S_OK;
  };
  return v;
}();

struct MenuTarget : Object {
  bool editable = false;
};

const ICoreWebView2ContextMenuTargetVtbl kMenuTargetVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2ContextMenuTarget, ICoreWebView2ContextMenuTargetVtbl>();
  v.get_IsEditable = [](ICoreWebView2ContextMenuTarget* self, BOOL* editable) {
    if (!editable) return E_POINTER;
    *editable = reinterpret_cast<MenuTarget*>(self)->editable;
    return S_OK;
  };
  return v;
}();

struct ContextMenuArgs : Object {
  MenuItems* items = nullptr;
  MenuTarget* target = nullptr;
  bool handled = false;
  // The default destroy deletes as ContextMenuArgs, so this runs and releases the collection and
  // the target.
  ~ContextMenuArgs() {
    release_if(reinterpret_cast<ICoreWebView2ContextMenuItemCollection*>(items));
    release_if(reinterpret_cast<ICoreWebView2ContextMenuTarget*>(target));
  }
};

const ICoreWebView2ContextMenuRequestedEventArgsVtbl kContextMenuArgsVtbl = [] {
  using A = ICoreWebView2ContextMenuRequestedEventArgs;
  auto v = unknown_vtbl<A, ICoreWebView2ContextMenuRequestedEventArgsVtbl>();
  v.get_MenuItems = [](A* self, ICoreWebView2ContextMenuItemCollection** out) {
    if (!out) return E_POINTER;
    MenuItems* items = reinterpret_cast<ContextMenuArgs*>(self)->items;
    add_ref_if(reinterpret_cast<ICoreWebView2ContextMenuItemCollection*>(items));
    *out = reinterpret_cast<ICoreWebView2ContextMenuItemCollection*>(items);
    return S_OK;
  };
  v.get_ContextMenuTarget = [](A* self, ICoreWebView2ContextMenuTarget** out) {
    if (!out) return E_POINTER;
    MenuTarget* target = reinterpret_cast<ContextMenuArgs*>(self)->target;
    add_ref_if(reinterpret_cast<ICoreWebView2ContextMenuTarget*>(target));
    *out = reinterpret_cast<ICoreWebView2ContextMenuTarget*>(target);
    return S_OK;
  };
  v.put_Handled = [](A* self, BOOL handled) {
    reinterpret_cast<ContextMenuArgs*>(self)->handled = handled != FALSE;
    return S_OK;
  };
  v.get_Handled = [](A* self, BOOL* handled) {
    if (!handled) return E_POINTER;
    *handled = reinterpret_cast<ContextMenuArgs*>(self)->handled;
    return S_OK;
  };
  return v;
}();

// The context menu asked for over an editable target or not, with the runtime's items:
// answers whether the shell handled it (no menu shows) and the items left to show.
json raise_context_menu(ViewState& v, const json& req) {
  return raise_with<ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2ContextMenuRequestedEventArgs,
                    ContextMenuArgs>(
      v, kContextMenuRequested, &kContextMenuArgsVtbl, IID_ICoreWebView2ContextMenuRequestedEventArgs,
      [&](ContextMenuArgs& a) {
        a.items = make<MenuItems>(&kMenuItemsVtbl, IID_ICoreWebView2ContextMenuItemCollection);
        // Missing "items" gives an empty menu and missing "editable" a target that is not
        // editable.
        a.items->names = req.value("items", std::vector<std::string>{});
        a.target = make<MenuTarget>(&kMenuTargetVtbl, IID_ICoreWebView2ContextMenuTarget);
        a.target->editable = req.value("editable", false);
      },
      [](ContextMenuArgs& a, json& out) {
        out["handled"] = a.handled;
        // Read after the handlers ran, so items any handler removed are gone from the answer.
        out["items"] = a.items->names;
      });
}

json view_json(const ViewState& v) {
  json handlers = json::object();
  // Handler counts for each event, by name, so a test can see what the shell listens for.
  for (int e = 0; e < kEvents; ++e) handlers[kEventNames[e]] = v.handlers[e].size();
  return {
      {"hwnd", reinterpret_cast<std::uintptr_t>(v.parent)},
      {"environment", v.environment},
      {"browser_pid", v.browser_pid},
      {"navigated", v.navigated},
      {"scripts", v.scripts},
      {"executed", v.executed},
      {"posted", v.posted},
      {"filters", v.filters},
      {"bounds", {v.bounds.left, v.bounds.top, v.bounds.right, v.bounds.bottom}},
      {"visible", v.visible},
      {"settings", v.settings},
      {"move_focus", v.move_focus},
      {"parent_moved", v.parent_moved},
      {"backgrounds", v.backgrounds},
      {"closed", v.closed},
      {"source", v.source},
      {"handlers", handlers},
  };
}

// An event request, on the thread that made the views.
json raise_event(const std::string& what, ViewState& v, const json& req) {
  // Each branch builds its own args. An unknown "do" falls through to the error at the end.
  if (what == "web_message") {
    return raise_with<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs,
                      WebMessageArgs>(
        v, kWebMessageReceived, &kWebMessageArgsVtbl, IID_ICoreWebView2WebMessageReceivedEventArgs,
        [&](WebMessageArgs& a) {
          a.source = req.value("source", "");
          a.message = req.value("message", "");
        },
        nullptr);
  }
  if (what == "resource") return raise_resource(v, req);
  if (what == "context_menu") return raise_context_menu(v, req);
  if (what == "navigation_starting" || what == "frame_navigation_starting") {
    std::string uri = req.value("uri", "");
    bool frame = what == "frame_navigation_starting";
    return raise_with<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs,
                      NavigationStartingArgs>(
        v, frame ? kFrameNavigationStarting : kNavigationStarting, &kNavigationStartingArgsVtbl,
        IID_ICoreWebView2NavigationStartingEventArgs, [&](NavigationStartingArgs& a) { a.uri = uri; },
        [&](NavigationStartingArgs& a, json& out) {
          // The answer tells whether a handler cancelled the navigation.
          out["cancelled"] = a.cancel;
          std::lock_guard lock(g_mutex);
          // Only a top-level navigation that was not cancelled changes the source.
          if (!a.cancel && !frame) v.source = uri;
        });
  }
  if (what == "new_window") {
    return raise_with<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs,
                      NewWindowArgs>(
        v, kNewWindowRequested, &kNewWindowArgsVtbl, IID_ICoreWebView2NewWindowRequestedEventArgs,
        [&](NewWindowArgs& a) { a.uri = req.value("uri", ""); },
        [](NewWindowArgs& a, json& out) { out["handled"] = a.handled; });
  }
  if (what == "process_failed") {
    return raise_with<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs,
                      ProcessFailedArgs>(
        v, kProcessFailed, &kProcessFailedArgsVtbl, IID_ICoreWebView2ProcessFailedEventArgs,
        [&](ProcessFailedArgs& a) {
          // The kind comes as the enum's number, 0 when missing.
          a.kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(req.value("kind", 0));
        },
        nullptr);
  }
  if (what == "navigation_completed") {
    return raise_with<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2NavigationCompletedEventArgs,
                      NavigationCompletedArgs>(
        v, kNavigationCompleted, &kNavigationCompletedArgsVtbl, IID_ICoreWebView2NavigationCompletedEventArgs,
        [&](NavigationCompletedArgs& a) { a.success = req.value("success", true); }, nullptr);
  }
  return {{"error", "no request called " + what}};
}

json control(const std::string& text);

// A process started by a test cannot be reached before its first creation: the requests
// in LWD_REQUESTS (a JSON array) are carried out then, once.
void run_start_requests() {
  // exchange lets only the first creation of the process run them, whichever thread it is on.
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  DWORD size = GetEnvironmentVariableW(L"LWD_REQUESTS", nullptr, 0);
  // Zero when the variable is not set.
  if (size == 0) return;
  std::wstring text(size, L'\0');
  // Shrunk to the characters actually read, dropping the terminator.
  text.resize(GetEnvironmentVariableW(L"LWD_REQUESTS", text.data(), size));
  json requests = json::parse(utf8(text.c_str()), nullptr, false);
  if (!requests.is_array()) return;
  // Each runs as if it came through the pipe; the answers are dropped.
  for (const json& request : requests) control(request.dump());
}

struct BrowserExitedArgs : Object {
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
  UINT32 pid = 0;
};

const ICoreWebView2BrowserProcessExitedEventArgsVtbl kBrowserExitedArgsVtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2BrowserProcessExitedEventArgs,
                        ICoreWebView2BrowserProcessExitedEventArgsVtbl>();
  v.get_BrowserProcessExitKind = [](ICoreWebView2BrowserProcessExitedEventArgs* self,
                                    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = reinterpret_cast<BrowserExitedArgs*>(self)->kind;
    return S_OK;
  };
  v.get_BrowserProcessId = [](ICoreWebView2BrowserProcessExitedEventArgs* self, UINT32* pid) {
    if (!pid) return E_POINTER;
    *pid = reinterpret_cast<BrowserExitedArgs*>(self)->pid;
    return S_OK;
  };
  return v;
}();

// Like handlers_of, for an environment's lists: a reference on each, so the handlers run without
// the lock.
std::vector<IUnknown*> held(const std::vector<std::pair<INT64, IUnknown*>>& handlers) {
  std::lock_guard lock(g_mutex);
  std::vector<IUnknown*> out;
  for (auto& [token, handler] : handlers) {
    add_ref_if(handler);
    out.push_back(handler);
  }
  return out;
}

// An unknown outcome name counts as success, and "controller_fails" cannot be scripted here. The
// hresult is E_FAIL when missing.
Creation creation_of(const json& item) {
  static const std::map<std::string, Outcome> outcomes = {
      {"success", Outcome::kSuccess},
      {"fail_at_once", Outcome::kFailAtOnce},
      {"fail_in_completion", Outcome::kFailInCompletion},
  };
  auto it = outcomes.find(item.value("outcome", "success"));
  return Creation{it == outcomes.end() ? Outcome::kSuccess : it->second,
                  static_cast<HRESULT>(item.value("hresult", static_cast<std::int64_t>(E_FAIL)))};
}

// Appends to the scripts without clearing them, so requests add up in order.
json script_creations(const json& req) {
  std::lock_guard lock(g_mutex);
  for (const json& item : req.value("environment", json::array()))
    g_environment_script.push_back(creation_of(item));
  // With "window", the controller results go to that title's queue, which is made on first use.
  auto& controllers =
      req.contains("window") ? g_window_controller_script[req.value("window", "")] : g_controller_script;
  for (const json& hr : req.value("controller", json::array())) {
    controllers.push_back(static_cast<HRESULT>(hr.get<std::int64_t>()));
  }
  for (const json& hr : req.value("page_script", json::array())) {
    g_page_script.push_back(static_cast<HRESULT>(hr.get<std::int64_t>()));
  }
  for (const json& hr : req.value("core_webview", json::array())) {
    g_core_webview_script.push_back(static_cast<HRESULT>(hr.get<std::int64_t>()));
  }
  return json::object();
}

// A failed creation keeps only its call entry; a made one also gets its process fields.
json environments_json() {
  json out = g_environments;
  for (auto& e : g_environment_states) {
    json& entry = out[e->index];
    entry["browser_pid"] = e->browser_pid;
    entry["exiting"] = e->exiting;
    entry["exited"] = e->exited;
    entry["handlers"] = {{"BrowserProcessExited", e->exited_handlers.size()},
                         {"NewBrowserVersionAvailable", e->version_handlers.size()}};
  }
  return out;
}

// The ended browser process of e is gone: BrowserProcessExited, on the thread that made
// the views, and the views that waited for it are made.
json browser_exited(EnvironmentState& e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  auto* args =
      make<BrowserExitedArgs>(&kBrowserExitedArgsVtbl, IID_ICoreWebView2BrowserProcessExitedEventArgs);
  args->kind = kind;
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(g_mutex);
    // Only an ending process can exit. Otherwise the args are dropped and the answer says why.
    if (!e.exiting) {
      release_if(reinterpret_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args));
      return {{"error", "the environment's browser process is running"}};
    }
    // Marked exited and its queue taken under the lock, so creations asked from here on go ahead
    // instead of queueing.
    e.exited = true;
    args->pid = e.browser_pid;
    waiting.swap(e.waiting);
  }
  auto* env = reinterpret_cast<ICoreWebView2Environment*>(e.environment);
  std::vector<IUnknown*> handlers = held(e.exited_handlers);
  for (IUnknown* h : handlers) {
    auto* handler = reinterpret_cast<ICoreWebView2BrowserProcessExitedEventHandler*>(h);
    handler->lpVtbl->Invoke(handler, env,
                            reinterpret_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args));
    release_if(h);
  }
  release_if(reinterpret_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args));
  // Each waiting creation goes back to the loop and runs complete_view again, which now binds a
  // new browser process.
  for (auto& work : waiting) later(std::move(work));
  return {{"handlers", handlers.size()}};
}

// A lifecycle request, on the thread that made the views.
json raise_lifecycle(const std::string& what, EnvironmentState& e, const json& req) {
  auto* env = reinterpret_cast<ICoreWebView2Environment*>(e.environment);
  if (what == "browser_crash") {
    std::vector<ViewState*> views;
    {
      std::lock_guard lock(g_mutex);
      // The process is marked ending even when it already was.
      e.exiting = true;
      for (auto& v : g_views) {
        if (v->environment == e.index && !v->closed) views.push_back(v.get());
      }
    }
    // Any exit by itself is only posted here, so the ProcessFailed events below run before
    // BrowserProcessExited.
    browser_ended(e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    // Every view open at the crash gets ProcessFailed; for a view without a handler, the error
    // answer is dropped.
    for (ViewState* v : views) {
      raise_with<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs,
                 ProcessFailedArgs>(
          *v, kProcessFailed, &kProcessFailedArgsVtbl, IID_ICoreWebView2ProcessFailedEventArgs,
          [](ProcessFailedArgs& a) { a.kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED; },
          nullptr);
    }
    return {{"views", views.size()}};
  }
  if (what == "browser_exited") {
    return browser_exited(e, static_cast<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND>(req.value("kind", 0)));
  }
  if (what == "new_version") {
    std::vector<IUnknown*> handlers = held(e.version_handlers);
    for (IUnknown* h : handlers) {
      auto* handler = reinterpret_cast<ICoreWebView2NewBrowserVersionAvailableEventHandler*>(h);
      // No args object is passed.
      handler->lpVtbl->Invoke(handler, env, nullptr);
      release_if(h);
    }
    return {{"handlers", handlers.size()}};
  }
  return {{"error", "no request called " + what}};
}

// Runs work on the thread of the double's window and waits for it; false when that
// thread does not take it within the time limit.
bool on_loop_thread(const std::function<void()>& work) {
  HWND window = loop_window();
  if (!window) return false;
  // On the loop thread already, for instance when the shell's thread calls lwd_control, the work
  // runs at once.
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    work();
    return true;
  }
  // Shared with the window, which may still run it after a time-out here.
  auto* shared = new std::shared_ptr<std::function<void()>>(std::make_shared<std::function<void()>>(work));
  DWORD_PTR result = 0;
  // Waits up to 30 seconds for the window's thread to run the work.
  if (!SendMessageTimeoutW(window, kRunSent, 0, reinterpret_cast<LPARAM>(shared), SMTO_NORMAL, 30000,
                           &result)) {
    return false;
  }
  // False when the work did not run, even if the message itself went through.
  return result == 1;
}

// Which interface versions the runtime being played offers from now on.
json set_runtime(const json& req) {
  std::lock_guard lock(g_mutex);
  // A missing key brings back its default rather than keeping the current value.
  g_runtime.settings = req.value("settings", 8);
  g_runtime.controller2 = req.value("controller2", true);
  g_runtime.webview11 = req.value("webview11", true);
  return json::object();
}

json control(const std::string& text) {
  json req = json::parse(text, nullptr, false);
  // Text that does not parse, an empty request included, gets an error answer.
  if (!req.is_object()) return {{"error", "the request is not a JSON object"}};
  std::string what = req.value("do", "");
  if (what == "set_outcome") {
    static const std::map<std::string, Outcome> outcomes = {
        {"success", Outcome::kSuccess},
        {"fail_at_once", Outcome::kFailAtOnce},
        {"fail_in_completion", Outcome::kFailInCompletion},
        {"controller_fails", Outcome::kControllerFails},
    };
    auto it = outcomes.find(req.value("outcome", ""));
    // An unknown outcome changes nothing.
    if (it == outcomes.end()) return {{"error", "no outcome called " + req.value("outcome", "")}};
    std::lock_guard lock(g_mutex);
    g_outcome = it->second;
    g_outcome_hr = static_cast<HRESULT>(req.value("hresult", static_cast<std::int64_t>(E_FAIL)));
    return json::object();
  }
  if (what == "set_runtime") return set_runtime(req);
  if (what == "hold_page_scripts") {
    std::vector<std::function<void()>> released;
    {
      std::lock_guard lock(g_mutex);
      // A missing "hold" counts as false and releases what was held.
      g_hold_page_scripts = req.value("hold", false);
      if (!g_hold_page_scripts) released.swap(g_held_page_scripts);
    }
    for (auto& work : released) later(std::move(work));
    return json::object();
  }
  if (what == "set_exits") {
    std::lock_guard lock(g_mutex);
    g_exits_by_themselves = req.value("by_themselves", false);
    return json::object();
  }
  if (what == "views") {
    std::lock_guard lock(g_mutex);
    json views = json::array();
    // Views, environments and controller attempts are read together under one lock, so they agree
    // with each other.
    for (const auto& v : g_views) views.push_back(view_json(*v));
    return {{"environments", environments_json()}, {"views", views}, {"controllers", g_controller_attempts}};
  }
  if (what == "script") return script_creations(req);
  if (what == "browser_crash" || what == "browser_exited" || what == "new_version") {
    EnvironmentState* e = nullptr;
    {
      std::lock_guard lock(g_mutex);
      // Without "environment", the latest made environment is used; with none made, the answer is
      // "no environment -1".
      int i =
          req.value("environment", g_environment_states.empty() ? -1 : g_environment_states.back()->index);
      e = environment_state(i);
      if (!e) return {{"error", "no environment " + std::to_string(i)}};
    }
    json answer;
    // Runs on the views' thread, as the handlers expect; answer is filled there by reference
    // before this waits no more.
    if (!on_loop_thread([&] { answer = raise_lifecycle(what, *e, req); })) {
      return {{"error", "the thread of the views did not take the request"}};
    }
    return answer;
  }
  ViewState* view = nullptr;
  {
    std::lock_guard lock(g_mutex);
    int i = req.value("view", -1);
    // A view index out of range gets an error before anything runs.
    if (i < 0 || i >= static_cast<int>(g_views.size())) return {{"error", "no view " + std::to_string(i)}};
    view = g_views[i].get();
  }
  json answer;
  if (!on_loop_thread([&] { answer = raise_event(what, *view, req); })) {
    return {{"error", "the thread of the views did not take the request"}};
  }
  return answer;
}

// The control pipe of this process: one request message, one answer message, for as long
// as the process lives. The next instance of the pipe exists before a connected one is
// served and closed, so that a client never finds the name missing.
void serve_pipe() {
  // The process id in the name lets a test reach the double in a given process.
  std::wstring name = LWD_PIPE_PREFIX + std::to_wstring(GetCurrentProcessId());
  auto open = [&name] {
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                            1 << 16, 1 << 16, 0, nullptr);
  };
  HANDLE next = open();
  // Serves until a new instance of the pipe cannot be made.
  while (next != INVALID_HANDLE_VALUE) {
    HANDLE pipe = next;
    // ERROR_PIPE_CONNECTED means the client connected between the creation and this call, which
    // still counts.
    bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    // The next instance is made before this client is served.
    next = open();
    if (connected) {
      std::string request;
      char buf[4096];
      for (;;) {
        DWORD got = 0;
        // A request longer than the buffer comes in parts, ERROR_MORE_DATA marking each part but
        // the last.
        BOOL ok = ReadFile(pipe, buf, sizeof buf, &got, nullptr);
        request.append(buf, got);
        if (ok || GetLastError() != ERROR_MORE_DATA) break;
      }
      // Runs on the pipe thread; event and lifecycle requests move to the views' thread through
      // on_loop_thread.
      std::string answer = control(request).dump();
      DWORD written = 0;
      WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
      // Waits until the client has read the answer, because disconnecting throws away anything
      // unread.
      FlushFileBuffers(pipe);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

}  // namespace

extern "C" __declspec(dllexport) void lwd_control(const char* request, lwd_answer_fn answer, void* context) {
  // A null request reads as empty and gets the not-an-object error. The answer text is good only
  // during the callback.
  std::string text = control(request ? request : "").dump();
  answer(context, text.c_str(), text.size());
}

// What the options object the shell passed reads as, as the loader reads it; null without one.
json read_options(ICoreWebView2EnvironmentOptions* options) {
  // Without options the entry reads null.
  if (!options) return nullptr;
  using Getter = HRESULT(STDMETHODCALLTYPE*)(ICoreWebView2EnvironmentOptions*, LPWSTR*);
  auto text = [options](Getter get) -> json {
    LPWSTR value = nullptr;
    HRESULT hr = get(options, &value);
    if (FAILED(hr)) return {{"error", static_cast<std::int64_t>(hr)}};
    // A null string reads as JSON null, and a failed getter as its error code.
    json out = value ? json(utf8(value)) : json(nullptr);
    CoTaskMemFree(value);
    return out;
  };
  const ICoreWebView2EnvironmentOptionsVtbl& v = *options->lpVtbl;
  json out = json::object();
  out["AdditionalBrowserArguments"] = text(v.get_AdditionalBrowserArguments);
  out["Language"] = text(v.get_Language);
  out["TargetCompatibleBrowserVersion"] = text(v.get_TargetCompatibleBrowserVersion);
  // Stays TRUE only until the getter writes; a failed getter makes the entry null.
  BOOL sso = TRUE;
  HRESULT hr = ICoreWebView2EnvironmentOptions_get_AllowSingleSignOnUsingOSPrimaryAccount(options, &sso);
  out["AllowSingleSignOnUsingOSPrimaryAccount"] = SUCCEEDED(hr) ? json(sso != FALSE) : json(nullptr);
  // The loader asks for the later versions too: an object that answers only what it is
  // must say no to those.
  void* later = nullptr;
  // Any version the object claims shows here; a claimed one is released at once.
  hr = ICoreWebView2EnvironmentOptions_QueryInterface(options, IID_ICoreWebView2EnvironmentOptions2, &later);
  out["answers_later_versions"] = SUCCEEDED(hr);
  if (SUCCEEDED(hr) && later)
    reinterpret_cast<IUnknown*>(later)->lpVtbl->Release(reinterpret_cast<IUnknown*>(later));
  return out;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A null handler is refused before the window or any entry is made.
  if (!handler) return E_POINTER;
  // The window is made on the calling thread, so this thread's loop runs every completion from now
  // on.
  ensure_loop_window();
  json read = read_options(options);
  // Run after the window exists and before the outcome is chosen, so the requests can script this
  // very creation.
  run_start_requests();
  Creation c;
  int index = 0;
  {
    std::lock_guard lock(g_mutex);
    c = next_environment_creation();
    // The next position in g_environments, which this creation takes.
    index = static_cast<int>(g_environments.size());
    g_environments.push_back(
        {{"browser_folder", utf8(browser_folder)},
         {"user_data_folder", utf8(user_data_folder)},
         {"options", read},
         {"result", static_cast<std::int64_t>(c.outcome == Outcome::kSuccess ? S_OK : c.hr)}});
    // Failing at once returns the HRESULT here; the handler is never called or held.
    if (c.outcome == Outcome::kFailAtOnce) return c.hr;
  }
  // Held until the completion has run.
  add_ref_if(handler);
  later([handler, c, index] {
    if (c.outcome != Outcome::kSuccess) {
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Invoke(handler, c.hr, nullptr);
    } else {
      // Made only when the completion runs, so a failed creation leaves no state behind.
      auto* env = make<Environment>(&kEnvironmentVtbl, IID_ICoreWebView2Environment);
      env->also = kEnvironmentInterfaces;
      auto state = std::make_unique<EnvironmentState>();
      state->index = index;
      state->environment = env;
      env->state = state.get();
      // The extra reference is the one the state holds for the life of the process.
      add_ref_if(reinterpret_cast<ICoreWebView2Environment*>(env));
      {
        std::lock_guard lock(g_mutex);
        // The environment binds its first browser process when it is made.
        state->browser_pid = g_next_browser_pid++;
        g_environment_states.push_back(std::move(state));
      }
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Invoke(
          handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(env));
      // Drops the creator's reference; the state's reference keeps the environment.
      release_if(reinterpret_cast<ICoreWebView2Environment*>(env));
    }
    // The reference taken before posting.
    release_if(handler);
  });
  return S_OK;
}
