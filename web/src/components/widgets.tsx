import * as React from "react";
import { Globe, MessageCircleQuestionMark } from "lucide-react";
import type { Target } from "@/types";
import { cn } from "@/lib/utils";
import { targetName } from "@/lib/format";
import { Avatar, AvatarFallback, AvatarImage } from "@/components/ui/avatar";
import { Empty, EmptyDescription, EmptyMedia, EmptyTitle } from "@/components/ui/empty";
import { Item, ItemActions, ItemContent, ItemDescription, ItemMedia, ItemTitle } from "@/components/ui/item";
import { Select, SelectContent, SelectItem, SelectSeparator, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";

const ASK = "__ask__";

export function TargetSelect({
  targets,
  hidden = [],
  value,
  onChange,
  allowAsk = false,
  size = "default",
}: {
  targets: Target[];
  hidden?: string[];
  value: string | null;
  onChange: (id: string | null) => void;
  allowAsk?: boolean;
  size?: "sm" | "default";
}) {
  // A hidden target that is already chosen stays choosable here, so the row doesn't look broken.
  const listed = targets.filter((t) => !hidden.includes(t.id) || t.id === value);
  const valid = value === null ? allowAsk : listed.some((t) => t.id === value);
  const selectValue = !valid ? "" : value === null ? ASK : value;
  return (
    <Select value={selectValue} onValueChange={(v) => onChange(v === ASK ? null : v)}>
      <SelectTrigger size={size} className={cn("w-56", !valid && "text-warning data-[placeholder]:text-warning")} aria-invalid={!valid || undefined}>
        <SelectValue placeholder="Choose a browser" />
      </SelectTrigger>
      <SelectContent>
        {allowAsk && (
          <>
            <SelectItem value={ASK}>
              <span className="flex size-5 shrink-0 items-center justify-center rounded-full bg-muted">
                <MessageCircleQuestionMark className="size-3 text-muted-foreground" />
              </span>
              <span className="truncate">Ask me every time</span>
            </SelectItem>
            <SelectSeparator />
          </>
        )}
        {listed.map((t) => (
          <SelectItem key={t.id} value={t.id} aside={t.profileName !== null ? t.browserName : null}>
            <TargetAvatar t={t} size={20} badge={false} />
            <span className="truncate">{targetName(t)}</span>
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

// A picture that loads at once should not flash its stand-in first; one that never loads gets it soon.
const standInDelayMs = 300;

export function TargetAvatar({ t, size = 32, badge = true }: { t: Target; size?: number; badge?: boolean }) {
  const box = { width: size, height: size };
  if (!t.profileName) {
    return (
      <Avatar className="rounded-none" style={box}>
        {t.icon && <AvatarImage src={t.icon} className="object-contain" />}
        <AvatarFallback delayMs={t.icon ? standInDelayMs : undefined}>
          <Globe style={{ width: size / 2, height: size / 2 }} />
        </AvatarFallback>
      </Avatar>
    );
  }
  const initial = (targetName(t).trim()[0] ?? "").toUpperCase();
  const badgeSize = size * 0.45;
  return (
    <span className="relative inline-flex shrink-0" style={box}>
      <Avatar className="size-full">
        {t.avatar && <AvatarImage src={t.avatar} className="object-cover" />}
        <AvatarFallback aria-hidden className="font-semibold text-white" style={{ backgroundColor: t.color, fontSize: size * 0.4 }}>
          {initial}
        </AvatarFallback>
      </Avatar>
      {badge && t.icon && (
        <Avatar className="absolute" style={{ width: badgeSize, height: badgeSize, right: -4, bottom: -4 }}>
          <AvatarImage src={t.icon} className="rounded-full bg-background p-px" />
        </Avatar>
      )}
    </span>
  );
}

export function AppAvatar({ app, size = 32 }: { app: { name: string; icon?: string | null }; size?: number }) {
  return (
    <Avatar className="rounded-none" style={{ width: size, height: size }}>
      {app.icon && <AvatarImage src={app.icon} className="object-contain" />}
      <AvatarFallback delayMs={app.icon ? standInDelayMs : undefined} className="rounded-md text-sm font-semibold">
        {(app.name[0] ?? "").toUpperCase()}
      </AvatarFallback>
    </Avatar>
  );
}

// A 32 px tile standing in for a picture: the globe for links without an application and for sites.
export function IconTile({ icon: Icon }: { icon: React.ComponentType<{ className?: string }> }) {
  return (
    <Avatar className="rounded-md">
      <AvatarFallback className="rounded-md">
        <Icon className="size-4" />
      </AvatarFallback>
    </Avatar>
  );
}

export function GlobeTile() {
  return <IconTile icon={Globe} />;
}

export function AppLogo({ size = 24 }: { size?: number }) {
  return <img src="/icon.png" alt="" draggable={false} className="shrink-0" style={{ width: size, height: size }} />;
}

export function Hint({ content, side = "top", children }: { content: React.ReactNode; side?: "top" | "right" | "bottom" | "left"; children: React.ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent side={side}>{content}</TooltipContent>
    </Tooltip>
  );
}

export function PageHeader({ title, description, actions }: { title: string; description?: React.ReactNode; actions?: React.ReactNode }) {
  return (
    <div className="flex items-end justify-between gap-4">
      <div className="min-w-0">
        <h1 className="text-2xl font-semibold">{title}</h1>
        {description && <p className="mt-1 text-sm text-muted-foreground">{description}</p>}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </div>
  );
}

export function ItemRow({
  leading,
  title,
  description,
  muted = false,
  children,
}: {
  leading: React.ReactNode;
  title: React.ReactNode;
  description?: React.ReactNode;
  muted?: boolean;
  children?: React.ReactNode;
}) {
  return (
    <Item className={cn(muted && "opacity-60")}>
      <ItemMedia>{leading}</ItemMedia>
      <ItemContent>
        <ItemTitle className="truncate">{title}</ItemTitle>
        {description && <ItemDescription className="truncate">{description}</ItemDescription>}
      </ItemContent>
      {children && <ItemActions>{children}</ItemActions>}
    </Item>
  );
}

export function EmptyState({ icon: Icon, title, children }: { icon: React.ComponentType<{ className?: string }>; title: string; children: React.ReactNode }) {
  return (
    <Empty>
      <EmptyMedia variant="icon">
        <Icon />
      </EmptyMedia>
      <EmptyTitle>{title}</EmptyTitle>
      <EmptyDescription>{children}</EmptyDescription>
    </Empty>
  );
}
