import * as React from "react";
import { CircleCheck, TriangleAlert } from "lucide-react";
import { api } from "@/api";
import type { MainCtx, PageKey } from "@/state";
import { countsAsDefault } from "@/lib/format";
import { AppLogo, PageHeader } from "@/components/widgets";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Item, ItemActions, ItemContent, ItemDescription, ItemMedia, ItemTitle } from "@/components/ui/item";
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
        <Item size="lg">
          <ItemMedia>
            {isDefault ? <CircleCheck className="size-5 text-success" /> : <TriangleAlert className="size-5 text-warning" />}
          </ItemMedia>
          <ItemContent>
            <ItemTitle>{isDefault ? "Linkward is your default browser" : "Linkward isn't your default browser"}</ItemTitle>
            <ItemDescription>
              {isDefault ? "Links from every app come through Linkward first." : "Windows asks you to choose it yourself. It takes one click in Settings."}
            </ItemDescription>
          </ItemContent>
          <ItemActions>
            {isDefault ? (
              <Button variant="outline" size="sm" onClick={openSettings}>
                Change
              </Button>
            ) : (
              <Button size="sm" onClick={openSettings}>
                Set as default
              </Button>
            )}
          </ItemActions>
        </Item>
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
        <Item size="lg">
          <ItemMedia>
            <AppLogo size={32} />
          </ItemMedia>
          <ItemContent>
            <ItemTitle>Linkward 0.1.0</ItemTitle>
            <ItemDescription>Your rules and history stay on this PC.</ItemDescription>
          </ItemContent>
          <ItemActions>
            <Button variant="ghost" size="sm" onClick={() => ctx.updateConfig((c) => ({ ...c, onboarded: false }))}>
              Show welcome
            </Button>
          </ItemActions>
        </Item>
      </Card>
    </div>
  );
}

export function SettingRow({ id, title, description, children }: { id: string; title: string; description: string; children: React.ReactNode }) {
  return (
    <Item size="lg" className="gap-6">
      <ItemContent>
        <Label htmlFor={id}>{title}</Label>
        <ItemDescription className="mt-1 max-w-lg">{description}</ItemDescription>
      </ItemContent>
      <ItemActions>{children}</ItemActions>
    </Item>
  );
}
