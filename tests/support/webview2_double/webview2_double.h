// The control side of the WebView2 test double: a WebView2Loader.dll whose one loader
// export, CreateCoreWebView2EnvironmentWithOptions, hands back fake environment,
// controller and web-view objects that record what is asked of them and let a test raise
// their events. A test in the process that loaded the double finds lwd_control with
// GetProcAddress on that module; a test driving another process reaches the same requests
// through the pipe LWD_PIPE_PREFIX followed by that process's id in decimal (one request
// message, one answer message), open once the process has asked for an environment.
//
// A process that a test starts is set up by the requests in its environment variable
// LWD_REQUESTS, a JSON array, carried out at its first creation of an environment.
//
// Requests and answers are JSON objects; a request names what it does in "do". Views are
// numbered from 0 in the order their controllers were made. Text is UTF-8. A request that
// cannot be carried out answers {"error": text}.
//
//   {"do": "set_outcome", "outcome": o, "hresult": n}
//       How the following creations go: "success"; "fail_at_once" (the create call returns
//       n); "fail_in_completion" (the environment's completion gets n and no environment);
//       "controller_fails" (each controller's completion gets n and no controller).
//       Answers {}.
//   {"do": "set_runtime", "settings": n, "controller2": bool, "webview11": bool}
//       The interfaces the views made from now on answer for, as a runtime of that age
//       would: ICoreWebView2Settings2 up to Settings<n> (8 at most; 1: none of them),
//       ICoreWebView2Controller2 or not, ICoreWebView2_2 up to ICoreWebView2_11 or none
//       of them. By default all of them. Answers {}.
//   {"do": "script", "environment": [{"outcome": o, "hresult": n}...], "controller": [n...],
//    "page_script": [n...], "core_webview": [n...]}
//       How the next creations go, one entry each, before what set_outcome says: an
//       environment's as set_outcome's outcomes, a controller's by the HRESULT its
//       completion gets; and the HRESULTs the next AddScriptToExecuteOnDocumentCreated
//       completions and the next controllers' get_CoreWebView2 get (a failed one gives
//       no view). With "window": title, the controller entries are for the views made in
//       the window of that title, taken before the others. Answers {}.
//   {"do": "hold_page_scripts", "hold": bool}
//       Whether the completions of AddScriptToExecuteOnDocumentCreated wait from now on;
//       those held come, in order, once they no longer do. Answers {}.
//   {"do": "views"}
//       Answers {"environments": [environment...], "views": [view...],
//                "controllers": [{"hwnd", "environment", "result"}...]}, each creation
//       asked for in order. An environment is {"browser_folder", "user_data_folder",
//       "options", "result"}, and once made also {"browser_pid", "exiting", "exited", "handlers":
//       {event: count}}; "options" is what the shell's ICoreWebView2EnvironmentOptions
//       read as ({"AdditionalBrowserArguments", "Language",
//       "TargetCompatibleBrowserVersion", "AllowSingleSignOnUsingOSPrimaryAccount",
//       "answers_later_versions": whether it claimed ICoreWebView2EnvironmentOptions2}),
//       or null without one. A view is
//       {"hwnd": the parent window as a number, "environment": its environment's index,
//        "browser_pid": its browser process, "navigated": [uri...],
//        "scripts": [added on document creation...], "executed": [script...],
//        "posted": [PostWebMessageAsJson text...], "filters": [uri pattern...],
//        "bounds": [left, top, right, bottom], "visible": bool,
//        "settings": {name: value, the runtime's defaults for those never set},
//        "move_focus": times, "parent_moved": times, "closed": bool, "source": uri,
//        "backgrounds": [{"color": "#rrggbbaa", "after_navigations": how many Navigate
//        calls came before}...] (each put_DefaultBackgroundColor),
//        "handlers": {event: count}}
//   The events, raised on the thread that made the views, answer once every handler has
//   returned (an error when the view has no handler for them, or is closed: as with the
//   runtime, a closed view runs no handler, nor any completion of what it was asked
//   before its Close; with "failed": [HRESULT...] when handlers returned failures):
//   {"do": "web_message", "view": i, "source": uri, "message": text}   -> {}
//   {"do": "resource", "view": i, "uri": uri, "method": m}
//       -> {"raised": false} when no filter matches the uri, else {"raised": true,
//          "responded": bool, "status": n, "reason": text, "headers": text,
//          "body_hex": the bytes read from the response's stream, in hexadecimal}
//   {"do": "navigation_starting", "view": i, "uri": uri}  -> {"cancelled": bool}
//   {"do": "frame_navigation_starting", "view": i, "uri": uri}  -> {"cancelled": bool}
//   {"do": "new_window", "view": i, "uri": uri}           -> {"handled": bool}
//   {"do": "process_failed", "view": i, "kind": n}        -> {}
//   {"do": "navigation_completed", "view": i, "success": bool}  -> {}
//   {"do": "context_menu", "view": i, "editable": bool, "items": [name...]}
//       ContextMenuRequested over an editable target or another, with the default menu's
//       items by name ("-" a separator) -> {"handled": bool, "items": [name...] left}
// The browser process of an environment ("environment": i, the latest made when absent),
// each with an id of its own ("browser_pid" of an environment and of a view, and the
// BrowserProcessId the view and the exit's args give):
//   {"do": "browser_crash"}     ends it: every open view of it gets ProcessFailed with
//                               BROWSER_PROCESS_EXITED -> {"views": n}
//   {"do": "browser_exited", "kind": n}  its processes are gone (after a crash, or after
//                               its last view was closed): BrowserProcessExited
//                               -> {"handlers": n}
//   {"do": "new_version"}       NewBrowserVersionAvailable -> {"handlers": n}
//   {"do": "set_exits", "by_themselves": bool}  from now on, whether a browser process that
//                               ends raises its BrowserProcessExited unasked, once the
//                               loop gets to it (by default not: the test raises it)
//                               -> {}
// As with the runtime, from the end of a browser process until its BrowserProcessExited
// the user data folder is held: environments created meanwhile fail with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE), and a view asked of the ended environment
// is made only after the exit. The next view of an environment whose process has exited
// binds a new browser process. A view's web view, once its controller is closed and the
// shell lets go of it, leaves its memory to the next view made, as an allocator would.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives the answer, during the call that asked.
typedef void (*lwd_answer_fn)(void* context, const char* answer, size_t length);

// Carries out one request and hands its answer to answer. Any thread.
void lwd_control(const char* request, lwd_answer_fn answer, void* context);
typedef void (*lwd_control_fn)(const char* request, lwd_answer_fn answer, void* context);

#ifdef __cplusplus
}
#endif

#define LWD_CONTROL_NAME "lwd_control"
#define LWD_PIPE_PREFIX L"\\\\.\\pipe\\lw-webview2-double-"
