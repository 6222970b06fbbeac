import { useState } from "react";
import { Globe, History, Route, SlidersHorizontal } from "lucide-react";
import { cn } from "@/lib/utils";
import { countsAsDefault } from "@/lib/format";
import { AppLogo } from "@/components/widgets";
import { Toaster } from "@/components/ui/sonner";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useMainState, type MainCtx, type PageKey } from "@/state";
import { Onboarding } from "./onboarding";
import { SettingsPage } from "./settings";
import { RulesPage } from "./rules";
import { BrowsersPage } from "./browsers";
import { ActivityPage } from "./activity";

const pages: { key: PageKey; label: string; icon: typeof Route }[] = [
  { key: "rules", label: "Rules", icon: Route },
  { key: "browsers", label: "Browsers", icon: Globe },
  { key: "activity", label: "Activity", icon: History },
  { key: "settings", label: "Settings", icon: SlidersHorizontal },
];

export function MainView() {
  const ctx = useMainState();
  const [page, setPage] = useState<PageKey>("rules");
  const { state } = ctx;
  if (!state) return null;
  return (
    <TooltipProvider>
      {state.config.onboarded ? <Layout ctx={ctx} page={page} go={setPage} /> : <Onboarding ctx={ctx} />}
    </TooltipProvider>
  );
}

function Layout({ ctx, page, go }: { ctx: MainCtx; page: PageKey; go: (key: PageKey) => void }) {
  const state = ctx.state!;
  const isDefault = countsAsDefault(state);
  return (
    <div className="flex h-full">
      <aside className="flex w-56 shrink-0 flex-col border-r border-sidebar-border bg-sidebar p-3 text-sidebar-foreground">
        <div className="flex items-center gap-2 px-2 py-1.5">
          <AppLogo />
          <span className="font-semibold">Linkward</span>
        </div>
        <nav aria-label="Main" className="mt-4 flex flex-col gap-1">
          {pages.map(({ key, label, icon: Icon }) => (
            <button
              key={key}
              type="button"
              aria-current={page === key ? "page" : undefined}
              onClick={() => go(key)}
              className={cn(
                "flex h-8 items-center gap-2 rounded-md px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50 [&_svg]:size-4",
                page === key
                  ? "bg-sidebar-accent font-medium text-sidebar-accent-foreground"
                  : "text-muted-foreground hover:bg-sidebar-accent hover:text-sidebar-accent-foreground",
              )}
            >
              <Icon />
              {label}
            </button>
          ))}
        </nav>
        <button
          type="button"
          onClick={() => go("settings")}
          className="mt-auto flex items-center gap-2 rounded-md px-2 py-2 text-left text-[13px] text-muted-foreground hover:bg-sidebar-accent"
        >
          <span className={cn("size-2 shrink-0 rounded-full", isDefault ? "bg-success" : "bg-warning")} />
          {isDefault ? "Routing your links" : "Not your default browser"}
        </button>
      </aside>
      <main className="min-w-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-3xl p-8">
          {page === "rules" && <RulesPage ctx={ctx} go={go} />}
          {page === "browsers" && <BrowsersPage ctx={ctx} />}
          {page === "activity" && <ActivityPage ctx={ctx} />}
          {page === "settings" && <SettingsPage ctx={ctx} go={go} />}
        </div>
      </main>
      <Toaster position="bottom-right" duration={4000} visibleToasts={3} />
    </div>
  );
}
