// Stand-in for the native side while the page runs in an ordinary browser during development.
// Only development builds load it (see api.ts); nothing of it reaches the production bundle.

import type { AppInfo, Config, HistoryItem, PickerRequest, StateSnapshot, Target } from "./types";

function target(id: string, browserName: string, profileName: string | null, color: string, account: string | null = null): Target {
  return { id, family: id.split(":")[0], browserName, profileName, account, exe: `C:\\${browserName}.exe`, args: [], color, avatar: null, icon: null };
}

const targets: Target[] = [
  target("chrome:Default", "Google Chrome", "Work", "#1a73e8", "ada@example.com"),
  target("chrome:Profile 1", "Google Chrome", "Personal", "#e8710a"),
  target("firefox:default-release", "Firefox", "default-release", "#7542e5"),
  target("exe:c:\\edge.exe", "Microsoft Edge", null, "#0c8484"),
];

const apps: AppInfo[] = [
  { exe: "slack.exe", name: "Slack", icon: null },
  { exe: "outlook.exe", name: "Outlook", icon: null },
  { exe: "teams.exe", name: "Microsoft Teams", icon: null },
];

const now = () => Math.floor(Date.now() / 1000);

const history: HistoryItem[] = [
  { ts: now() - 30, url: "https://www.github.com/linkward/issues?q=open", source: { exe: "slack.exe", path: "C:\\Slack\\slack.exe", name: "Slack" }, target: "chrome:Default", targetLabel: "Google Chrome · Work", via: "picked" },
  { ts: now() - 4000, url: "https://news.example.org/", source: null, target: "chrome:Profile 1", targetLabel: "Google Chrome · Personal", via: "fallback" },
  { ts: now() - 90000, url: "https://docs.example.com/guide", source: { exe: "outlook.exe", path: "C:\\Outlook\\outlook.exe", name: "Outlook" }, target: "firefox:default-release", targetLabel: "Firefox · default-release", via: "app" },
];

const onboarding = typeof location !== "undefined" && location.search.includes("onboarding");

const config: Config = {
  rules: [
    { id: "r1", when: { type: "app", exe: "outlook.exe", name: "Outlook" }, target: "firefox:default-release", enabled: true },
    { id: "r2", when: { type: "site", domain: "github.com" }, target: "chrome:Default", enabled: true },
  ],
  fallback: null,
  cleanLinks: true,
  siteRulesFirst: true,
  shiftToPick: true,
  hiddenTargets: [],
  knownApps: apps.map((a) => ({ exe: a.exe, name: a.name, path: `C:\\${a.exe}` })),
  onboarded: !onboarding,
  autostartSet: true,
};

const state: StateSnapshot = { config, targets, history, apps, isDefault: false, autostart: true, platform: "windows" };

const pending: PickerRequest = {
  id: 1,
  url: "https://www.github.com/linkward/pulls?q=is%3Aopen",
  host: "github.com",
  source: apps[0],
  targets,
};

const copy = <T>(v: T): T => structuredClone(v);

function answer(cmd: string, args: Record<string, unknown>): unknown {
  switch (cmd) {
    case "get_state":
      return copy(state);
    case "save_config":
      state.config = copy(args.config as Config);
      return null;
    case "refresh_targets":
      return copy(state.targets);
    case "running_apps":
      return copy([
        ...state.apps,
        { exe: "code.exe", name: "Visual Studio Code", icon: null },
        { exe: "discord.exe", name: "Discord", icon: null },
        { exe: "notion.exe", name: "Notion", icon: null },
      ]);
    case "is_default_browser":
      return state.isDefault;
    case "open_default_settings":
      setTimeout(() => (state.isDefault = true), 1500);
      return null;
    case "set_autostart":
      state.autostart = Boolean(args.enabled);
      return state.autostart;
    case "picker_pending":
      return location.hash === "#picker" ? copy(pending) : null;
    case "clear_history":
      state.history = [];
      return null;
    default:
      console.log("[mock]", cmd, args);
      return null;
  }
}

export function mockBackend(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return new Promise((resolve) => setTimeout(() => resolve(answer(cmd, args)), 30));
}
