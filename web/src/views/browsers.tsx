import { useState } from "react";
import { toast } from "sonner";
import { ExternalLink, Globe, RefreshCw } from "lucide-react";
import { api } from "@/api";
import type { MainCtx } from "@/state";
import type { Target } from "@/types";
import { cn } from "@/lib/utils";
import { targetName } from "@/lib/format";
import { EmptyState, Hint, ItemRow, PageHeader, TargetAvatar } from "@/components/widgets";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { Switch } from "@/components/ui/switch";

export function describeTarget(t: Target): string {
  return [t.profileName !== null ? t.browserName : "Browser", t.account ?? ""].filter(Boolean).join(" · ");
}

export function BrowsersPage({ ctx }: { ctx: MainCtx }) {
  const state = ctx.state!;
  const { config } = state;
  const [busy, setBusy] = useState(false);

  const refresh = () => {
    setBusy(true);
    api
      .refreshTargets()
      .then(
        (targets) => {
          ctx.patch({ targets });
          toast.success(`Found ${targets.length} browsers and profiles`);
        },
        (error: string) => toast.error(error),
      )
      .finally(() => setBusy(false));
  };

  const setShown = (id: string, shown: boolean) =>
    ctx.updateConfig((c) => ({
      ...c,
      hiddenTargets: shown ? c.hiddenTargets.filter((h) => h !== id) : [...c.hiddenTargets, id],
    }));

  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        title="Browsers"
        description="Every browser and profile on this PC. Turn off the ones you never want to see in the picker."
        actions={
          <Button variant="outline" size="sm" disabled={busy} onClick={refresh}>
            <RefreshCw className={cn(busy && "animate-spin")} />
            Refresh
          </Button>
        }
      />
      <Card>
        <CardContent>
          {state.targets.length === 0 ? (
            <EmptyState icon={Globe} title="No browsers found">
              Click Refresh to look again.
            </EmptyState>
          ) : (
            state.targets.map((t) => {
              const hidden = config.hiddenTargets.includes(t.id);
              const rules = config.rules.filter((r) => r.target === t.id).length;
              return (
                <ItemRow
                  key={t.id}
                  muted={hidden}
                  leading={<TargetAvatar t={t} />}
                  title={
                    <span className="flex items-center gap-2">
                      <span className="truncate">{targetName(t)}</span>
                      {rules > 0 && <Badge>{`${rules} ${rules === 1 ? "rule" : "rules"}`}</Badge>}
                    </span>
                  }
                  description={describeTarget(t)}
                >
                  <Hint content="Opens a test page">
                    <Button variant="ghost" size="sm" onClick={() => api.testTarget(t.id).catch(() => {})}>
                      <ExternalLink />
                      Test
                    </Button>
                  </Hint>
                  <Hint content={hidden ? "Hidden" : "In picker"}>
                    <span className="inline-flex">
                      <Switch aria-label={`Show ${targetName(t)} in the picker`} checked={!hidden} onCheckedChange={(v) => setShown(t.id, v)} />
                    </span>
                  </Hint>
                </ItemRow>
              );
            })
          )}
        </CardContent>
      </Card>
    </div>
  );
}
