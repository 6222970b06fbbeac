// JSON records exchanged with the native side, read by key.

export type Condition =
  | { type: "app"; exe: string; name: string }
  | { type: "site"; domain: string };

export interface Rule {
  id: string;
  when: Condition;
  target: string;
  enabled: boolean;
}

export interface KnownApp {
  exe: string;
  name: string;
  path: string;
}

export interface Config {
  rules: Rule[];
  fallback: string | null;
  cleanLinks: boolean;
  siteRulesFirst: boolean;
  shiftToPick: boolean;
  hiddenTargets: string[];
  knownApps: KnownApp[];
  onboarded: boolean;
  autostartSet: boolean;
}

export interface Target {
  id: string;
  family: string;
  browserName: string;
  profileName: string | null;
  account: string | null;
  exe: string;
  args: string[];
  color: string;
  avatar: string | null;
  icon: string | null;
}

export interface SourceApp {
  exe: string;
  path: string;
  name: string;
}

export interface HistoryItem {
  ts: number;
  url: string;
  source: SourceApp | null;
  target: string;
  targetLabel: string;
  via: string;
}

export interface AppInfo {
  exe: string;
  name: string;
  icon: string | null;
}

export interface PickerRequest {
  id: number;
  url: string;
  host: string;
  source: AppInfo | null;
  targets: Target[];
}

export interface StateSnapshot {
  config: Config;
  targets: Target[];
  history: HistoryItem[];
  apps: AppInfo[];
  isDefault: boolean;
  autostart: boolean;
  platform: string;
}

export type Remember = "once" | "app" | "site";
