import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api, listenEvent } from "./api";
import type { Config, StateSnapshot } from "./types";

export interface MainCtx {
  state: StateSnapshot | null;
  reload: () => void;
  updateConfig: (change: (c: Config) => Config) => void;
  patch: (fields: Partial<Omit<StateSnapshot, "config">>) => void;
}

export type PageKey = "rules" | "browsers" | "activity" | "settings";

// Saves reach the native side strictly one after another, in the order of the edits, for as long as
// the page lives.
let saveChain: Promise<unknown> = Promise.resolve();

export function useMainState(): MainCtx {
  const [state, setState] = useState<StateSnapshot | null>(null);
  const stateRef = useRef<StateSnapshot | null>(null);
  stateRef.current = state;
  // Counts edits and settled saves; while they differ an edit exists that the native side may not hold yet.
  const edits = useRef(0);
  const settled = useRef(0);

  // Set when a reason to reload came while the page was hidden; any reload asked later catches up on it.
  const missed = useRef(false);

  const reload = useCallback(() => {
    missed.current = false;
    const editsAtAsk = edits.current;
    const busyAtAsk = settled.current !== edits.current;
    api.getState().then(
      (fresh) => {
        // An answer that may predate an edit would wipe that edit off the screen and then be
        // overwritten by the edit's own save: keep the edited configuration until saves are quiet.
        const stale = busyAtAsk || editsAtAsk !== edits.current || settled.current !== edits.current;
        setState((cur) => (stale && cur ? { ...fresh, config: cur.config } : fresh));
      },
      (e) => console.error("get_state failed:", e),
    );
  }, []);

  const updateConfig = useCallback((change: (c: Config) => Config) => {
    const cur = stateRef.current;
    if (!cur) return;
    const next = change(structuredClone(cur.config));
    const updated = { ...cur, config: next };
    stateRef.current = updated;
    setState(updated);
    edits.current += 1;
    saveChain = saveChain
      .then(() => api.saveConfig(next))
      .catch((e) => console.error("save_config failed:", e))
      .finally(() => {
        settled.current += 1;
      });
  }, []);

  const patch = useCallback((fields: Partial<Omit<StateSnapshot, "config">>) => {
    setState((cur) => {
      if (!cur) return cur;
      const updated = { ...cur, ...fields };
      stateRef.current = updated;
      return updated;
    });
  }, []);

  useEffect(() => {
    // The main window is hidden most of the time and every routed link changes the state: a hidden
    // page only takes note, and asks once when it is shown again.
    const wanted = () => {
      if (document.visibilityState === "hidden") missed.current = true;
      else reload();
    };
    // WebKitGTK reports a window being shown as visible, and sends its focus, before it fires
    // "visibilitychange"; the reload on that focus has caught up already.
    const onVisibility = () => {
      if (document.visibilityState === "visible" && missed.current) reload();
    };
    reload();
    const unlisten = listenEvent("state-changed", wanted);
    window.addEventListener("focus", wanted);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      unlisten();
      window.removeEventListener("focus", wanted);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [reload]);

  return useMemo(() => ({ state, reload, updateConfig, patch }), [state, reload, updateConfig, patch]);
}
