import type { StateSnapshot, Target } from "@/types";

export function targetName(t: Pick<Target, "profileName" | "browserName">): string {
  return t.profileName ?? t.browserName;
}

export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

export function relativeTime(ts: number, now: number = nowSeconds()): string {
  const age = Math.max(0, now - ts);
  if (age < 60) return "just now";
  if (age < 3600) return `${Math.floor(age / 60)} min ago`;
  if (age < 86400) return `${Math.floor(age / 3600)} h ago`;
  const days = Math.floor(age / 86400);
  return days === 1 ? "yesterday" : `${days} days ago`;
}

// The native side makes ids of another form; ids are only ever compared, never parsed.
export function newRuleId(nowMs: number = Date.now(), random: number = Math.random()): string {
  return "r" + nowMs.toString(36) + random.toString(36).slice(2, 6);
}

// Turns what the user typed (often a whole pasted link) into the bare domain a site rule keys on.
export function siteDomain(text: string): string {
  let s = text.trim().toLowerCase();
  s = s.replace(/^[a-z]+:\/\//, "");
  if (s.startsWith("www.")) s = s.slice(4);
  const cut = s.search(/[/?#]/);
  return cut < 0 ? s : s.slice(0, cut);
}

export function isSiteDomain(domain: string): boolean {
  return /^[a-z0-9-]+(\.[a-z0-9-]+)+$/.test(domain);
}

export interface LinkParts {
  host: string;
  rest: string;
}

export function splitLink(url: string): LinkParts {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return { host: url, rest: "" };
  }
  const host = u.hostname.replace(/^www\./, "");
  return { host: host || "Local file", rest: u.pathname + u.search };
}

// The part of a link after its host, as the picker's header shows it; a bare "/" says nothing.
export function pathText(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return url;
  }
  const text = u.pathname + u.search;
  return text === "/" ? "" : text;
}

export const viaLabels: Record<string, string> = {
  app: "App rule",
  site: "Website rule",
  picked: "You picked",
  fallback: "Default",
};

// Off Windows nothing can take links from us, so there is nothing to warn about.
export function countsAsDefault(s: Pick<StateSnapshot, "isDefault" | "platform">): boolean {
  return s.isDefault || s.platform !== "windows";
}

export function visibleTargets(targets: Target[], hidden: string[]): Target[] {
  return targets.filter((t) => !hidden.includes(t.id));
}
