import * as React from "react";
import { useEffect } from "react";
import { Check, MousePointerClick, Sparkles } from "lucide-react";
import { api } from "@/api";
import type { MainCtx } from "@/state";
import { cn } from "@/lib/utils";
import { countsAsDefault, visibleTargets } from "@/lib/format";
import { AppLogo, TargetAvatar } from "@/components/widgets";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Item, ItemContent, ItemDescription, ItemMedia, ItemTitle } from "@/components/ui/item";

export function Onboarding({ ctx }: { ctx: MainCtx }) {
  const state = ctx.state!;
  const isDefault = countsAsDefault(state);
  const shown = visibleTargets(state.targets, state.config.hiddenTargets);
  const { patch } = ctx;

  // Windows gives no notice when the user picks us in Settings, so ask until it says yes.
  useEffect(() => {
    if (isDefault) return;
    const timer = setInterval(() => {
      api.isDefaultBrowser().then(
        (yes) => {
          if (yes) patch({ isDefault: true });
        },
        () => {},
      );
    }, 1500);
    return () => clearInterval(timer);
  }, [isDefault, patch]);

  const finish = () => ctx.updateConfig((c) => ({ ...c, onboarded: true }));

  return (
    <div className="h-full overflow-y-auto px-8 py-10">
      <div className="mx-auto flex min-h-full max-w-lg flex-col justify-center gap-8">
        <div className="flex flex-col gap-4">
          <AppLogo size={48} />
          <h1 className="text-3xl font-semibold">Every link, in the right browser.</h1>
          <p className="text-muted-foreground">
            Work links in your work profile, personal links in your personal one. Linkward sits between your apps and your browsers and sends each link
            where it belongs.
          </p>
          {shown.length > 0 && (
            <div className="flex items-center gap-3">
              <div className="flex -space-x-2">
                {shown.slice(0, 6).map((t) => (
                  <span key={t.id} className="rounded-full ring-2 ring-background">
                    <TargetAvatar t={t} badge={false} />
                  </span>
                ))}
              </div>
              <span className="text-sm text-muted-foreground">{`Found ${shown.length} browsers and profiles`}</span>
            </div>
          )}
        </div>
        <Card className="divide-y">
          <OnboardingStep n={1} done={isDefault} title="Make Linkward your default browser">
            Windows opens Settings. Pick Linkward as your web browser.
            {!isDefault && (
              <div className="mt-3">
                <Button size="sm" onClick={() => api.openDefaultSettings().catch(() => {})}>
                  Set as default
                </Button>
              </div>
            )}
          </OnboardingStep>
          <OnboardingStep n={2} done={false} icon={MousePointerClick} title="Click a link in any app">
            Linkward asks which browser to use, right next to your cursor.
          </OnboardingStep>
          <OnboardingStep n={3} done={false} icon={Sparkles} title="Choose “This app” to remember">
            Next time it just happens. You can change anything later in Rules.
          </OnboardingStep>
        </Card>
        <div className="flex items-center gap-3">
          <Button onClick={finish}>{isDefault ? "Get started" : "Skip for now"}</Button>
          {!isDefault && <span className="text-sm text-muted-foreground">You can set it later in Settings.</span>}
        </div>
      </div>
    </div>
  );
}

export function OnboardingStep({
  n,
  done,
  icon: Icon,
  title,
  children,
}: {
  n: number;
  done: boolean;
  icon?: React.ComponentType<{ className?: string }>;
  title: string;
  children: React.ReactNode;
}) {
  return (
    <Item size="lg" data-step={n} data-done={done} className="items-start">
      <ItemMedia
        className={cn("size-7 rounded-full text-xs font-semibold", done ? "bg-success/15 text-success" : "bg-muted text-muted-foreground")}
      >
        {done ? <Check className="size-3.5" strokeWidth={3} /> : Icon ? <Icon className="size-3.5" /> : n}
      </ItemMedia>
      <ItemContent>
        <ItemTitle className={cn(done && "text-muted-foreground line-through")}>{title}</ItemTitle>
        <ItemDescription>{children}</ItemDescription>
      </ItemContent>
    </Item>
  );
}
