import * as React from "react";
import * as AvatarPrimitive from "@radix-ui/react-avatar";
import { Globe, MessageCircleQuestionMark } from "lucide-react";
import type { Target } from "@/types";
import { cn } from "@/lib/utils";
import { targetName } from "@/lib/format";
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

export function TargetAvatar({ t, size = 32, badge = true }: { t: Target; size?: number; badge?: boolean }) {
  const box = { width: size, height: size };
  if (!t.profileName) {
    if (t.icon) return <img src={t.icon} alt="" draggable={false} className="shrink-0 object-contain" style={box} />;
    return (
      <span className="flex shrink-0 items-center justify-center rounded-full bg-muted text-muted-foreground" style={box}>
        <Globe style={{ width: size / 2, height: size / 2 }} />
      </span>
    );
  }
  const initial = (targetName(t).trim()[0] ?? "").toUpperCase();
  const badgeSize = size * 0.45;
  return (
    <span className="relative inline-flex shrink-0" style={box}>
      <AvatarPrimitive.Root className="flex size-full overflow-hidden rounded-full">
        {t.avatar && <AvatarPrimitive.Image src={t.avatar} alt="" draggable={false} className="size-full object-cover" />}
        <AvatarPrimitive.Fallback
          aria-hidden
          className="flex size-full items-center justify-center rounded-full font-semibold text-white"
          style={{ backgroundColor: t.color, fontSize: size * 0.4 }}
        >
          {initial}
        </AvatarPrimitive.Fallback>
      </AvatarPrimitive.Root>
      {badge && t.icon && (
        <img
          src={t.icon}
          alt=""
          draggable={false}
          className="absolute rounded-full bg-background p-px"
          style={{ width: badgeSize, height: badgeSize, right: -4, bottom: -4 }}
        />
      )}
    </span>
  );
}

export function AppAvatar({ app, size = 32 }: { app: { name: string; icon?: string | null }; size?: number }) {
  const box = { width: size, height: size };
  if (app.icon) return <img src={app.icon} alt="" draggable={false} className="shrink-0 object-contain" style={box} />;
  return (
    <span className="flex shrink-0 items-center justify-center rounded-md bg-muted text-sm font-semibold text-muted-foreground" style={box}>
      {(app.name[0] ?? "").toUpperCase()}
    </span>
  );
}

export function GlobeTile() {
  return (
    <span className="flex size-8 shrink-0 items-center justify-center rounded-md bg-muted text-muted-foreground">
      <Globe className="size-4" />
    </span>
  );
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
    <div data-slot="item-row" className={cn("flex min-h-16 items-center gap-4 px-6 py-3", muted && "opacity-60")}>
      {leading}
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">{title}</div>
        {description && <div className="truncate text-[13px] text-muted-foreground">{description}</div>}
      </div>
      {children && <div className="flex shrink-0 items-center gap-3">{children}</div>}
    </div>
  );
}

export function EmptyState({ icon: Icon, title, children }: { icon: React.ComponentType<{ className?: string }>; title: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col items-center justify-center gap-2 px-6 py-10 text-center">
      <span className="flex size-10 items-center justify-center rounded-full bg-muted text-muted-foreground">
        <Icon className="size-5" />
      </span>
      <div className="text-sm font-medium">{title}</div>
      <p className="max-w-sm text-[13px] text-muted-foreground">{children}</p>
    </div>
  );
}
