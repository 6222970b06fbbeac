import { useEffect, useState } from "react";
import { toast } from "sonner";
import { ArrowRight, Check, Plus, Route, Trash2, TriangleAlert } from "lucide-react";
import { api } from "@/api";
import type { MainCtx, PageKey } from "@/state";
import type { AppInfo, Rule, Target } from "@/types";
import { cn } from "@/lib/utils";
import { isSiteDomain, newRuleId, siteDomain } from "@/lib/format";
import { AppAvatar, EmptyState, GlobeTile, Hint, IconTile, ItemRow, PageHeader, TargetSelect } from "@/components/widgets";
import { Alert, AlertDescription, AlertTitle } from "@/components/ui/alert";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardAction, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from "@/components/ui/command";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";

type Ctx = { ctx: MainCtx };

function firstShown(targets: Target[], hidden: string[]): string | null {
  return targets.find((t) => !hidden.includes(t.id))?.id ?? null;
}

export function RulesPage({ ctx, go }: Ctx & { go: (key: PageKey) => void }) {
  const state = ctx.state!;
  const { config } = state;
  const appRules = config.rules.filter((r) => r.when.type === "app");
  const siteRules = config.rules.filter((r) => r.when.type === "site");
  const [adding, setAdding] = useState(false);

  return (
    <div className="flex flex-col gap-6">
      <PageHeader title="Rules" description="Choose where links open. Anything without a rule, Linkward asks you once." />
      {state.platform === "windows" && !state.isDefault && <DefaultBrowserBanner ctx={ctx} />}

      <Card>
        <CardHeader className="border-b">
          <CardTitle>Links from apps</CardTitle>
          <CardDescription>Links you click inside an app.</CardDescription>
          <CardAction>
            <Button variant="outline" size="sm" onClick={() => setAdding(true)}>
              <Plus />
              Add app
            </Button>
          </CardAction>
        </CardHeader>
        <CardContent>
          {appRules.length === 0 ? (
            <EmptyState icon={Route} title="No app rules yet">
              Add one, or just click a link in Slack, Teams or Outlook. Linkward will ask where it should go.
            </EmptyState>
          ) : (
            appRules.map((r) => {
              const when = r.when as { exe: string; name: string };
              const app = state.apps.find((a) => a.exe === when.exe) ?? { exe: when.exe, name: when.name, icon: null };
              return (
                <ItemRow key={r.id} muted={!r.enabled} leading={<AppAvatar app={app} />} title={when.name} description="Links clicked in this app">
                  <RuleControls ctx={ctx} rule={r} />
                </ItemRow>
              );
            })
          )}
        </CardContent>
      </Card>

      <Card>
        <CardHeader className="border-b">
          <CardTitle>Websites</CardTitle>
          <CardDescription>
            Always open these sites in the same place. {config.siteRulesFirst ? "They win over app rules." : "App rules win over these."}{" "}
            <button type="button" className="hover:underline" onClick={() => go("settings")}>
              Change
            </button>
          </CardDescription>
        </CardHeader>
        <CardContent>
          {siteRules.map((r) => (
            <ItemRow key={r.id} muted={!r.enabled} leading={<GlobeTile />} title={(r.when as { domain: string }).domain} description="Including subdomains">
              <RuleControls ctx={ctx} rule={r} />
            </ItemRow>
          ))}
          <AddSiteForm ctx={ctx} />
        </CardContent>
      </Card>

      <Card>
        <ItemRow
          leading={<IconTile icon={ArrowRight} />}
          title="Everything else"
          description={config.fallback !== null ? "Open here without asking" : "You choose each time, and can remember the choice"}
        >
          <TargetSelect
            targets={state.targets}
            hidden={config.hiddenTargets}
            allowAsk
            value={config.fallback}
            onChange={(id) => ctx.updateConfig((c) => ({ ...c, fallback: id }))}
          />
          <span className="w-[76px]" />
        </ItemRow>
      </Card>

      <AddAppDialog ctx={ctx} open={adding} onOpenChange={setAdding} />
    </div>
  );
}

function RuleControls({ ctx, rule }: Ctx & { rule: Rule }) {
  const state = ctx.state!;
  const change = (fields: Partial<Rule>) =>
    ctx.updateConfig((c) => ({ ...c, rules: c.rules.map((r) => (r.id === rule.id ? { ...r, ...fields } : r)) }));
  return (
    <>
      <TargetSelect targets={state.targets} hidden={state.config.hiddenTargets} value={rule.target} onChange={(id) => id && change({ target: id })} />
      <Hint content={rule.enabled ? "On" : "Off"}>
        <span className="inline-flex">
          <Switch aria-label="Rule on" checked={rule.enabled} onCheckedChange={(v) => change({ enabled: v })} />
        </span>
      </Hint>
      <Hint content="Delete rule">
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Delete rule"
          onClick={() => ctx.updateConfig((c) => ({ ...c, rules: c.rules.filter((r) => r.id !== rule.id) }))}
        >
          <Trash2 />
        </Button>
      </Hint>
    </>
  );
}

function DefaultBrowserBanner({ ctx }: Ctx) {
  const { patch } = ctx;
  useEffect(() => {
    const timer = setInterval(() => {
      api.isDefaultBrowser().then(
        (yes) => {
          if (yes) patch({ isDefault: true });
        },
        () => {},
      );
    }, 2000);
    return () => clearInterval(timer);
  }, [patch]);
  return (
    <Alert variant="warning">
      <TriangleAlert />
      <AlertTitle>Linkward isn't your default browser yet</AlertTitle>
      <AlertDescription className="flex items-center justify-between gap-4">
        <span>Until it is, links skip Linkward. Pick Linkward as your web browser in Windows Settings.</span>
        <Button size="sm" className="shrink-0" onClick={() => api.openDefaultSettings().catch(() => {})}>
          Set as default
        </Button>
      </AlertDescription>
    </Alert>
  );
}

function addAppRule(ctx: MainCtx, app: { exe: string; name: string }, target: string) {
  ctx.updateConfig((c) => ({
    ...c,
    rules: [
      ...c.rules.filter((r) => !(r.when.type === "app" && r.when.exe === app.exe)),
      { id: newRuleId(), when: { type: "app", exe: app.exe, name: app.name }, target, enabled: true },
    ],
  }));
  toast.success(`Links from ${app.name} will open automatically`);
}
export { addAppRule };

function AddAppDialog({ ctx, open, onOpenChange }: Ctx & { open: boolean; onOpenChange: (open: boolean) => void }) {
  const state = ctx.state!;
  const [running, setRunning] = useState<AppInfo[] | null>(null);
  const [chosen, setChosen] = useState<AppInfo | null>(null);
  const [target, setTarget] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    setChosen(null);
    setTarget(firstShown(state.targets, state.config.hiddenTargets));
    setRunning(null);
    let live = true;
    api.runningApps().then(
      (apps) => live && setRunning(apps),
      () => {},
    );
    return () => {
      live = false;
    };
    // Reset on each opening only, not on every reload of the state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const runningExes = new Set((running ?? []).map((a) => a.exe));
  const seen = state.apps.filter((a) => !runningExes.has(a.exe));
  const hasRule = (exe: string) => state.config.rules.some((r) => r.when.type === "app" && r.when.exe === exe);

  const entry = (app: AppInfo) => (
    <CommandItem key={app.exe} value={`${app.name} ${app.exe}`} onSelect={() => setChosen(app)}>
      <AppAvatar app={app} size={24} />
      <span className="truncate">{app.name}</span>
      {hasRule(app.exe) && <Badge>Has a rule</Badge>}
      <Check className={cn("ml-auto size-4", chosen?.exe === app.exe ? "opacity-100" : "opacity-0")} />
    </CommandItem>
  );

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="sm:max-w-lg">
        <DialogHeader>
          <DialogTitle>Add an app</DialogTitle>
          <DialogDescription>Pick an app, then where its links open.</DialogDescription>
        </DialogHeader>
        <Command className="rounded-lg border">
          <CommandInput placeholder="Search apps…" />
          <CommandList className="h-64">
            <CommandEmpty>{running === null ? "Looking for apps…" : "No apps found. Open the app and try again."}</CommandEmpty>
            {running && running.length > 0 && <CommandGroup heading="Open right now">{running.map(entry)}</CommandGroup>}
            {seen.length > 0 && <CommandGroup heading="Seen before">{seen.map(entry)}</CommandGroup>}
          </CommandList>
        </Command>
        <div className="flex items-center justify-between gap-3 text-sm text-muted-foreground">
          <span className="min-w-0 truncate">
            Open <span className="font-medium text-foreground">{chosen ? chosen.name : "its"}</span> links in
          </span>
          <TargetSelect targets={state.targets} hidden={state.config.hiddenTargets} value={target} onChange={setTarget} />
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            disabled={!chosen || !target}
            onClick={() => {
              if (!chosen || !target) return;
              addAppRule(ctx, chosen, target);
              onOpenChange(false);
            }}
          >
            Add rule
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function AddSiteForm({ ctx }: Ctx) {
  const state = ctx.state!;
  const [text, setText] = useState("");
  const [target, setTarget] = useState<string | null>(() => firstShown(state.targets, state.config.hiddenTargets));
  const domain = siteDomain(text);
  const ready = isSiteDomain(domain) && target !== null;

  const add = () => {
    if (!ready) return;
    ctx.updateConfig((c) => ({
      ...c,
      rules: [
        ...c.rules.filter((r) => !(r.when.type === "site" && r.when.domain === domain)),
        { id: newRuleId(), when: { type: "site", domain }, target, enabled: true },
      ],
    }));
    setText("");
    toast.success(`Rule added for ${domain}`);
  };

  return (
    <div className="flex items-center gap-3 bg-muted/30 px-6 py-3">
      <Input
        id="new-site"
        aria-label="Website"
        placeholder="e.g. github.com"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") add();
        }}
        className="flex-1"
      />
      <TargetSelect targets={state.targets} hidden={state.config.hiddenTargets} value={target} onChange={setTarget} />
      <Button className="w-[76px]" disabled={!ready} onClick={add}>
        Add
      </Button>
    </div>
  );
}
