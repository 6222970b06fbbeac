import * as React from "react";
import { CircleCheck, TriangleAlert } from "lucide-react";
import { api } from "@/api";
import type { MainCtx, PageKey } from "@/state";
import { countsAsDefault } from "@/lib/format";
import { AppLogo, PageHeader } from "@/components/widgets";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";

export function SettingsPage({ ctx }: { ctx: MainCtx; go: (key: PageKey) => void }) {
  const state = ctx.state!;
  const { config } = state;
  const isDefault = countsAsDefault(state);
  const openSettings = () => api.openDefaultSettings().catch(() => {});

  const setAutostart = (enabled: boolean) => {
    api.setAutostart(enabled).then(
      (now) => ctx.patch({ autostart: now }),
      () => {},
    );
  };

  return (
    <div className="flex flex-col gap-6">
      <PageHeader title="Settings" />
      <Card>
        <div className="flex items-center gap-4 px-6 py-4">
          {isDefault ? <CircleCheck className="size-5 shrink-0 text-success" /> : <TriangleAlert className="size-5 shrink-0 text-warning" />}
          <div className="min-w-0 flex-1">
            <div className="text-sm font-medium">{isDefault ? "Linkward is your default browser" : "Linkward isn't your default browser"}</div>
            <div className="text-[13px] text-muted-foreground">
              {isDefault ? "Links from every app come through Linkward first." : "Windows asks you to choose it yourself. It takes one click in Settings."}
            </div>
          </div>
          {isDefault ? (
            <Button variant="outline" size="sm" onClick={openSettings}>
              Change
            </Button>
          ) : (
            <Button size="sm" onClick={openSettings}>
              Set as default
            </Button>
          )}
        </div>
      </Card>
      <Card>
        <CardHeader className="border-b">
          <CardTitle>General</CardTitle>
          <CardDescription>How Linkward behaves.</CardDescription>
        </CardHeader>
        <CardContent>
          <SettingRow id="autostart" title="Start with Windows" description="Keeps Linkward ready in the tray so links open instantly.">
            <Switch id="autostart" checked={state.autostart} onCheckedChange={setAutostart} />
          </SettingRow>
          <SettingRow
            id="clean"
            title="Clean up links"
            description="Unwraps Outlook Safe Links and Slack, Facebook, Google and LinkedIn redirects, and removes trackers like utm_ and fbclid."
          >
            <Switch id="clean" checked={config.cleanLinks} onCheckedChange={(v) => ctx.updateConfig((c) => ({ ...c, cleanLinks: v }))} />
          </SettingRow>
          <SettingRow
            id="priority"
            title="When both rules match"
            description="A link can match an app rule and a website rule, like a YouTube link in Slack. Pick which one decides."
          >
            <Select
              value={config.siteRulesFirst ? "site" : "app"}
              onValueChange={(v) => ctx.updateConfig((c) => ({ ...c, siteRulesFirst: v === "site" }))}
            >
              <SelectTrigger id="priority" className="w-44">
                <SelectValue />
              </SelectTrigger>
              <SelectContent align="end">
                <SelectItem value="site">Website rule wins</SelectItem>
                <SelectItem value="app">App rule wins</SelectItem>
              </SelectContent>
            </Select>
          </SettingRow>
          <SettingRow id="shift" title="Hold Shift to choose" description="Hold Shift while clicking a link to pick a browser, even when a rule exists.">
            <Switch id="shift" checked={config.shiftToPick} onCheckedChange={(v) => ctx.updateConfig((c) => ({ ...c, shiftToPick: v }))} />
          </SettingRow>
        </CardContent>
      </Card>
      <Card>
        <div className="flex items-center gap-4 px-6 py-4">
          <AppLogo size={32} />
          <div className="min-w-0 flex-1">
            <div className="text-sm font-medium">Linkward 0.1.0</div>
            <div className="text-[13px] text-muted-foreground">Your rules and history stay on this PC.</div>
          </div>
          <Button variant="ghost" size="sm" onClick={() => ctx.updateConfig((c) => ({ ...c, onboarded: false }))}>
            Show welcome
          </Button>
        </div>
      </Card>
    </div>
  );
}

export function SettingRow({ id, title, description, children }: { id: string; title: string; description: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6 px-6 py-4">
      <div className="min-w-0">
        <Label htmlFor={id}>{title}</Label>
        <p className="mt-1 max-w-lg text-[13px] text-muted-foreground">{description}</p>
      </div>
      {children}
    </div>
  );
}
