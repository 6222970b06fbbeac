// The page's only door to the native side.
//
// Both windows load the same embedded page; the fragment picks the view. The origin is
// the shell's: lw://app with WebKitGTK (Linux), https://app.linkward.invalid with WebView2
// (Windows):
//   main window:   <origin>/index.html           (any hash other than "#picker")
//   picker window: <origin>/index.html#picker
//
// The desktop shell injects `window.__LINKWARD__` before this script runs. Without it a
// development build answers from the in-page mock backend; a production build carries no
// mock and refuses every command, so it can never show made-up browsers as if they were real.

import type { AppInfo, Config, PickerRequest, Remember, StateSnapshot, Target } from "./types";

export interface Bridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  startDragging(): void;
}

declare global {
  interface Window {
    __LINKWARD__?: Bridge;
  }
}

// Decided once: the bridge is either injected before the page starts or never there.
const bridge: Bridge | undefined = typeof window !== "undefined" ? window.__LINKWARD__ : undefined;

// Whether commands can be answered at all; the page shows `noBridgeText` in place of a view when not.
export const connected: boolean = bridge !== undefined || import.meta.env.DEV;

export const noBridgeText = "This page must be opened by Linkward.";

export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!bridge) {
    // A constant in production builds, so the bundler leaves the mock out of them.
    if (import.meta.env.DEV) return import("./mock").then((mock) => mock.mockBackend(cmd, args) as Promise<T>);
    return Promise.reject(noBridgeText);
  }
  return bridge.invoke(cmd, args).then(
    (v) => v as T,
    (e) => Promise.reject(errorText(e)),
  );
}

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// Returns at once; the returned function may be called before the subscription is in place,
// in which case the subscription is ended as soon as it arrives.
export function listenEvent<T>(event: string, handler: (payload: T) => void): () => void {
  if (!bridge) return () => {};
  let ended = false;
  let unlisten: (() => void) | null = null;
  bridge
    .listen(event, (payload) => {
      if (!ended) handler(payload as T);
    })
    .then(
      (fn) => {
        if (ended) fn();
        else unlisten = fn;
      },
      (e) => console.error(`listen ${event}:`, e),
    );
  return () => {
    if (ended) return;
    ended = true;
    unlisten?.();
    unlisten = null;
  };
}

export function startDragging(): void {
  bridge?.startDragging();
}

export const api = {
  getState: () => invokeCommand<StateSnapshot>("get_state"),
  saveConfig: (config: Config) => invokeCommand<null>("save_config", { config }),
  refreshTargets: () => invokeCommand<Target[]>("refresh_targets"),
  runningApps: () => invokeCommand<AppInfo[]>("running_apps"),
  openDefaultSettings: () => invokeCommand<null>("open_default_settings"),
  isDefaultBrowser: () => invokeCommand<boolean>("is_default_browser"),
  setAutostart: (enabled: boolean) => invokeCommand<boolean>("set_autostart", { enabled }),
  testTarget: (id: string) => invokeCommand<null>("test_target", { id }),
  clearHistory: () => invokeCommand<null>("clear_history"),
  pickerPending: () => invokeCommand<PickerRequest | null>("picker_pending"),
  pickerReady: (id: number, height: number) => invokeCommand<null>("picker_ready", { id, height }),
  pickerChoose: (id: number, target: string, remember: Remember) =>
    invokeCommand<null>("picker_choose", { id, target, remember }),
  pickerCancel: () => invokeCommand<null>("picker_cancel"),
};
