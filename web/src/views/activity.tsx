import { ArrowRight, History, Sparkles } from "lucide-react";
import { api } from "@/api";
import type { MainCtx } from "@/state";
import type { HistoryItem } from "@/types";
import { relativeTime, splitLink, targetName, viaLabels } from "@/lib/format";
import { AppAvatar, EmptyState, GlobeTile, Hint, PageHeader, TargetAvatar } from "@/components/widgets";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { Item, ItemContent, ItemDescription, ItemMedia, ItemTitle } from "@/components/ui/item";
import { addAppRule } from "./rules";

export function ActivityPage({ ctx }: { ctx: MainCtx }) {
  const state = ctx.state!;
  const { history } = state;

  const clear = () => {
    api.clearHistory().then(
      () => ctx.patch({ history: [] }),
      () => {},
    );
  };

  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        title="Activity"
        description="Recent links, where they opened and why. Kept on this PC only."
        actions={
          history.length > 0 && (
            <Button variant="outline" size="sm" onClick={clear}>
              Clear
            </Button>
          )
        }
      />
      <Card>
        <CardContent>
          {history.length === 0 ? (
            <EmptyState icon={History} title="Nothing yet">
              Links you open will appear here.
            </EmptyState>
          ) : (
            history.map((h, i) => <HistoryRow key={`${h.ts}-${i}`} ctx={ctx} item={h} />)
          )}
        </CardContent>
      </Card>
    </div>
  );
}

function HistoryRow({ ctx, item }: { ctx: MainCtx; item: HistoryItem }) {
  const state = ctx.state!;
  const { host, rest } = splitLink(item.url);
  const source = item.source;
  const target = state.targets.find((t) => t.id === item.target);
  const label = target ? targetName(target) : item.targetLabel;
  const app = source ? (state.apps.find((a) => a.exe === source.exe) ?? { name: source.name, icon: null }) : null;
  const offerRule =
    source !== null &&
    (item.via === "picked" || item.via === "fallback") &&
    !state.config.rules.some((r) => r.when.type === "app" && r.when.exe === source.exe);

  return (
    <Item>
      <ItemMedia>{app ? <AppAvatar app={app} /> : <GlobeTile />}</ItemMedia>
      <ItemContent>
        <ItemTitle className="truncate font-normal">
          <span className="font-medium">{host}</span>
          <span className="text-muted-foreground">{rest}</span>
        </ItemTitle>
        <ItemDescription className="truncate">
          {source ? `${source.name} · ` : ""}
          {relativeTime(item.ts)}
        </ItemDescription>
      </ItemContent>
      {offerRule && source ? (
        <Hint content={`Always open ${source.name} links in ${label}`}>
          <Button variant="ghost" size="sm" onClick={() => addAppRule(ctx, source, item.target)}>
            <Sparkles />
            Make rule
          </Button>
        </Hint>
      ) : (
        <Badge>{viaLabels[item.via] ?? ""}</Badge>
      )}
      <ArrowRight className="size-4 shrink-0 text-muted-foreground" />
      <div className="flex w-44 shrink-0 items-center gap-2">
        {target && <TargetAvatar t={target} size={24} />}
        <span className="truncate text-sm">{label}</span>
      </div>
    </Item>
  );
}
