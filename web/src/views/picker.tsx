import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { Check, Copy, X } from "lucide-react";
import { api, listenEvent, startDragging } from "@/api";
import type { PickerRequest, Remember } from "@/types";
import { pathText, targetName } from "@/lib/format";
import { AppAvatar, GlobeTile, Hint, TargetAvatar } from "@/components/widgets";
import { Button } from "@/components/ui/button";
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from "@/components/ui/command";
import { Kbd } from "@/components/ui/kbd";
import { Tabs, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { TooltipProvider } from "@/components/ui/tooltip";

interface View {
  request: PickerRequest;
  selected: string;
  filter: string;
  remember: Remember;
  copied: boolean;
  // The warm-up: drawn once in the hidden window while nothing is pending, never reported or answered.
  warmUp?: boolean;
}

// The first showing would otherwise pay for compiling the view's script, loading the fonts and decoding
// pictures. A made-up request with every part of the view (pictures, initials, key chips, all three
// remember options) is drawn once while the window is hidden, then cleared; it never reaches the
// screen, since the native side only shows the window for a pending request's own picture.
const dot = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

function warmUpTarget(id: string, profileName: string | null, avatar: string | null, account: string | null) {
  return { id, family: "warm", browserName: "Browser", profileName, account, exe: "", args: [], color: "#808080", avatar, icon: dot };
}

const warmUpRequest: PickerRequest = {
  id: 0,
  url: "https://example.com/warm-up?q=1",
  host: "example.com",
  source: { exe: "app.exe", name: "App", icon: dot },
  targets: [warmUpTarget("warm:1", "One", dot, "one@example.com"), warmUpTarget("warm:2", "Two", null, null), warmUpTarget("warm:3", null, null, null)],
};

const warmUpView: View = { request: warmUpRequest, selected: warmUpRequest.targets[0].id, filter: "", remember: "once", copied: false, warmUp: true };

// Sent by the desktop shell once the page's process has let go of the memory its start-up used.
const releasedEvent = "linkward:released";

// Done once the fonts have loaded and two frames have been drawn: the second takes in the pictures
// that loaded after the first.
function afterWarmUpDrawn(done: () => void): () => void {
  let cancelled = false;
  const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  document.fonts.ready
    .then(frame)
    .then(frame)
    .then(() => {
      if (!cancelled) done();
    });
  return () => {
    cancelled = true;
  };
}

const rememberLabels: Record<Remember, string> = { once: "Just once", app: "This app", site: "This site" };

function rememberOptions(r: PickerRequest): Remember[] {
  const options: Remember[] = ["once"];
  if (r.source) options.push("app");
  if (r.host) options.push("site");
  return options;
}

function subtitle(t: PickerRequest["targets"][number]): string {
  const kind = t.profileName !== null ? t.browserName : "Browser";
  return t.account ? `${kind} · ${t.account}` : kind;
}

// Only presses on the marked element itself move the window, never those on its contents.
function dragOnSelf(e: MouseEvent) {
  if (e.button === 0 && e.target === e.currentTarget) startDragging();
}

export function PickerView() {
  const [view, setView] = useState<View | null>(null);
  const viewRef = useRef<View | null>(null);
  viewRef.current = view;
  const lastId = useRef<number | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);

  const accept = useCallback((req: PickerRequest) => {
    const same = lastId.current === req.id;
    lastId.current = req.id;
    const first = req.targets[0]?.id ?? "";
    setView((cur) => {
      if (!same || !cur) return { request: req, selected: first, filter: "", remember: "once", copied: false };
      const keep = req.targets.some((t) => t.id === cur.selected);
      return { ...cur, request: req, selected: keep ? cur.selected : first };
    });
  }, []);

  useEffect(() => {
    document.body.classList.add("bg-popover");
    const unlisten = listenEvent<PickerRequest>("picker-request", accept);
    const warmUp = () => setView((cur) => cur ?? warmUpView);
    api.pickerPending().then(
      (req) => {
        if (req) accept(req);
        else warmUp();
      },
      () => {},
    );
    // The process let go of the code its start-up ran: drawing the warm-up again maps what a showing runs.
    window.addEventListener(releasedEvent, warmUp);
    return () => {
      unlisten();
      window.removeEventListener(releasedEvent, warmUp);
    };
  }, [accept]);

  const warming = view?.warmUp === true;
  useEffect(() => {
    if (!warming) return;
    return afterWarmUpDrawn(() => setView((v) => (v?.warmUp ? null : v)));
  }, [warming]);

  // The native side sizes and places the window from this height, before the user sees it.
  const request = view && !view.warmUp ? view.request : undefined;
  useLayoutEffect(() => {
    if (!request || !rootRef.current) return;
    const height = Math.ceil(rootRef.current.getBoundingClientRect().height);
    api.pickerReady(request.id, height).catch(() => {});
  }, [request]);

  const reset = () => {
    lastId.current = null;
    setView(null);
  };

  const choose = useCallback((targetId: string) => {
    const cur = viewRef.current;
    if (!cur || cur.warmUp || !cur.request.targets.some((t) => t.id === targetId)) return;
    const id = cur.request.id;
    api
      .pickerChoose(id, targetId, cur.remember)
      .catch(() => {})
      .finally(() => {
        // A request that arrived while this choice was on its way is a different link: leave it shown.
        if (lastId.current === id) reset();
      });
  }, []);

  const cancel = useCallback(() => {
    if (viewRef.current?.warmUp) return;
    reset();
    api.pickerCancel().catch(() => {});
  }, []);

  const shown = view !== null && !view.warmUp;
  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      const cur = viewRef.current;
      if (!cur) return;
      if (e.key === "Escape") {
        e.preventDefault();
        cancel();
      } else if (e.key === "Tab") {
        e.preventDefault();
        const options = rememberOptions(cur.request);
        const i = options.indexOf(cur.remember);
        const next = options[(i + (e.shiftKey ? options.length - 1 : 1)) % options.length];
        setView((v) => (v ? { ...v, remember: next } : v));
      } else if (/^[1-9]$/.test(e.key) && cur.filter === "" && !e.ctrlKey && !e.altKey && !e.metaKey) {
        e.preventDefault();
        const t = cur.request.targets[Number(e.key) - 1];
        if (t) choose(t.id);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [shown, cancel, choose]);

  if (!view) return null;
  const req = view.request;
  const options = rememberOptions(req);
  const path = pathText(req.url);
  const set = (fields: Partial<View>) => setView((v) => (v ? { ...v, ...fields } : v));

  const copy = () => {
    const id = req.id;
    navigator.clipboard?.writeText(req.url).then(
      () => setView((v) => (v && v.request.id === id ? { ...v, copied: true } : v)),
      () => {},
    );
  };

  return (
    <TooltipProvider>
      <div ref={rootRef} className="flex flex-col bg-popover text-popover-foreground">
        <div data-drag-region onMouseDown={dragOnSelf} className="flex items-center gap-3 border-b px-4 py-3">
          {req.source ? <AppAvatar app={req.source} /> : <GlobeTile />}
          <div data-drag-region onMouseDown={dragOnSelf} className="flex min-w-0 flex-1 flex-col">
            <span className="truncate text-sm font-semibold">{req.host || "Local file"}</span>
            <span className="truncate text-xs text-muted-foreground" title={req.url}>
              {req.source ? `from ${req.source.name}` : "Open with…"}
              {path && ` · ${path}`}
            </span>
          </div>
          <Hint content={view.copied ? "Copied" : "Copy link"}>
            <Button variant="ghost" size="icon-sm" aria-label="Copy link" onClick={copy}>
              {view.copied ? <Check className="text-success" /> : <Copy />}
            </Button>
          </Hint>
          <Hint content="Cancel · Esc">
            <Button variant="ghost" size="icon-sm" aria-label="Cancel" onClick={cancel}>
              <X />
            </Button>
          </Hint>
        </div>
        <Command key={req.id} value={view.selected} onValueChange={(v) => set({ selected: v })} className="h-auto">
          <CommandInput autoFocus placeholder="Filter browsers…" value={view.filter} onValueChange={(v) => set({ filter: v })} />
          <CommandList className="max-h-[360px]">
            {/* cmdk counts its items only after they mount; with no filter the answer is known up front,
                so the first layout (the one whose height is reported) never shows a stray empty text. */}
            {view.filter === "" ? (
              req.targets.length === 0 && <div className="py-6 text-center text-sm text-muted-foreground">No browser matches.</div>
            ) : (
              <CommandEmpty>No browser matches.</CommandEmpty>
            )}
            {req.targets.length > 0 && (
              <CommandGroup heading="Open in">
                {req.targets.map((t, i) => (
                  <CommandItem
                    key={t.id}
                    value={t.id}
                    keywords={[targetName(t), t.browserName, t.account ?? ""]}
                    onSelect={() => choose(t.id)}
                    className="gap-3 py-2"
                  >
                    <TargetAvatar t={t} size={28} />
                    <div className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate">{targetName(t)}</span>
                      <span className="truncate text-xs text-muted-foreground">{subtitle(t)}</span>
                    </div>
                    {i < 9 && <Kbd>{i + 1}</Kbd>}
                  </CommandItem>
                ))}
              </CommandGroup>
            )}
          </CommandList>
        </Command>
        <div className="flex flex-col gap-2 border-t px-4 py-3">
          {options.length >= 2 && (
            <div className="flex items-center justify-between gap-3">
              <span className="text-xs text-muted-foreground">Remember</span>
              <Tabs value={view.remember} onValueChange={(v) => set({ remember: v as Remember })}>
                <TabsList>
                  {options.map((o) => (
                    <TabsTrigger key={o} value={o} tabIndex={-1}>
                      {rememberLabels[o]}
                    </TabsTrigger>
                  ))}
                </TabsList>
              </Tabs>
            </div>
          )}
          <div className="text-center text-xs text-muted-foreground" data-slot="picker-hint">
            {view.remember === "app" && req.source ? (
              `Every link from ${req.source.name} opens here.`
            ) : view.remember === "site" ? (
              `Every ${req.host} link opens here.`
            ) : (
              <>
                <Kbd>↑</Kbd> <Kbd>↓</Kbd> pick · <Kbd>Enter</Kbd> open · <Kbd>Esc</Kbd> cancel
              </>
            )}
          </div>
        </div>
      </div>
    </TooltipProvider>
  );
}
