// Runs the built page in Debian's chromium, with a recording stand-in for the desktop shell's bridge.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const dist = path.resolve(here, "../../dist");
export const artifacts = path.resolve(here, "../../../artifacts");

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png" };

// What the stand-in bridge answers in the page opened next; the page fetches it as it starts.
let nextAnswers = {};

export async function startServer() {
  if (!fs.existsSync(path.join(dist, "index.html"))) throw new Error(`no built page in ${dist}: run npm run build first`);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/__answers") {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(nextAnswers));
      return;
    }
    const rel = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname).replace(/^\/+/, "");
    const file = path.resolve(dist, rel);
    if (!file.startsWith(dist + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

export async function launch() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// Installed before the page's script runs, exactly as the shell injects its bridge.
function fakeBridge() {
  if (location.protocol !== "http:") return;
  const xhr = new XMLHttpRequest();
  xhr.open("GET", "/__answers", false);
  xhr.send();
  const answers = JSON.parse(xhr.responseText);
  if (answers === null) {
    // An ordinary browser: no bridge. Count the page's looks for one, and let a test put a
    // recording bridge there later to see whether the page ever comes back to it.
    window.__bridgeReads = 0;
    window.__lateCalls = [];
    window.__bringBridge = () => {
      const calls = window.__lateCalls;
      window.__lateBridge = {
        invoke: (cmd) => (calls.push(cmd), Promise.resolve(null)),
        listen: (event) => (calls.push(`listen ${event}`), Promise.resolve(() => {})),
        startDragging: () => void calls.push("startDragging"),
      };
    };
    Object.defineProperty(window, "__LINKWARD__", {
      configurable: true,
      get() {
        window.__bridgeReads += 1;
        return window.__lateBridge;
      },
    });
    return;
  }
  const calls = [];
  const handlers = {};
  Object.assign(window, {
    __calls: calls,
    __answers: answers,
    // Commands whose answers the test gives itself: from the start, those the answers name.
    __deferred: new Set(answers.__deferred ?? []),
    __held: [],
    __emit(event, payload) {
      for (const h of handlers[event] ?? []) h(payload);
    },
    __listeners(event) {
      return (handlers[event] ?? []).length;
    },
  });
  window.__LINKWARD__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (window.__deferred.has(cmd)) return new Promise((resolve, reject) => window.__held.push({ cmd, resolve, reject }));
      const a = window.__answers[cmd];
      if (a && typeof a === "object" && "error" in a && Object.keys(a).length === 1) return Promise.reject(a.error);
      return Promise.resolve(a === undefined ? null : structuredClone(a));
    },
    listen(event, handler) {
      (handlers[event] ??= []).push(handler);
      return Promise.resolve(() => {
        handlers[event] = handlers[event].filter((h) => h !== handler);
      });
    },
    startDragging() {
      calls.push({ cmd: "__start_dragging", args: {} });
    },
  };
}

// One page per browser, navigated afresh for every test: opening pages is the slow part of a run.
const pages = new WeakMap();
let visit = 0;

async function sharedPage(browser, origin) {
  let entry = pages.get(browser);
  if (!entry) {
    const context = await browser.newContext({ deviceScaleFactor: 1 });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
    const page = await context.newPage();
    entry = { page, errors: [], messages: [] };
    page.on("pageerror", (e) => entry.errors.push(e));
    page.on("console", (m) => entry.messages.push(`${m.type()}: ${m.text()}`));
    await page.addInitScript(fakeBridge);
    // Nothing but the local server may be asked for anything.
    await page.route((url) => !url.href.startsWith(origin), (route) => route.abort());
    pages.set(browser, entry);
  }
  return entry;
}

// The server and browser of one test file: started before its first test, closed after its
// last. Its open() opens the page in them (openPage's options).
export function pageSession() {
  const session = {};
  before(async () => {
    ({ server: session.server, origin: session.origin } = await startServer());
    session.browser = await launch();
  });
  after(async () => {
    await session.browser?.close();
    session.server?.close();
  });
  session.open = (opts) => openPage(session.browser, session.origin, opts);
  return session;
}

export async function openPage(browser, origin, { hash = "", answers, colorScheme = "light", viewport = { width: 980, height: 680 } }) {
  const entry = await sharedPage(browser, origin);
  const { page } = entry;
  nextAnswers = answers;
  await page.goto("about:blank");
  entry.errors.length = 0;
  entry.messages.length = 0;
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  visit += 1;
  await page.goto(`${origin}/index.html?visit=${visit}${hash}`);
  return { page, errors: entry.errors, messages: entry.messages };
}

export const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => !c || x.cmd === c), cmd);

export async function waitForCalls(page, cmd, n, timeout = 15000) {
  await page.waitForFunction(([c, k]) => window.__calls.filter((x) => x.cmd === c).length >= k, [cmd, n], { timeout });
  return calls(page, cmd);
}

// Headless chromium keeps every page visible, so the page is told otherwise the way the
// browser would tell it: the document's visibility and a "visibilitychange" event.
// With `event` false the state changes without the event, as WebKitGTK has it for a moment.
export const setVisibility = (page, state, { event = true } = {}) =>
  page.evaluate(
    ([s, fire]) => {
      window.__visibility = s;
      if (!Object.hasOwn(document, "visibilityState")) {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => window.__visibility });
        Object.defineProperty(document, "hidden", { configurable: true, get: () => window.__visibility === "hidden" });
      }
      if (fire) document.dispatchEvent(new Event("visibilitychange"));
    },
    [state, event],
  );

export const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => (window.__answers[c] = v), [cmd, value]);

export async function screenshot(page, name, opts = {}) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), ...opts });
}

const icon = "data:image/png;base64," + fs.readFileSync(path.resolve(here, "../../../icons/32x32.png")).toString("base64");

function target(id, browserName, profileName, color, extra = {}) {
  return { id, family: id.split(":")[0], browserName, profileName, account: null, exe: `C:\\b\\${id}.exe`, args: [], color, avatar: null, icon, ...extra };
}

export function fixtureTargets() {
  return [
    target("chrome:Default", "Google Chrome", "Work", "#1a73e8", { account: "ada@work.example" }),
    target("chrome:Profile 1", "Google Chrome", "Personal", "#e8710a"),
    target("firefox:abc.default-release", "Firefox", "default-release", "#7542e5"),
    target("exe:c:\\edge\\msedge.exe", "Microsoft Edge", null, "#0c8484", { icon: null }),
  ];
}

export function fixtureState(overrides = {}) {
  const now = Math.floor(Date.now() / 1000);
  const slack = { exe: "slack.exe", path: "C:\\Slack\\slack.exe", name: "Slack" };
  return {
    config: {
      rules: [
        { id: "r1", when: { type: "app", exe: "outlook.exe", name: "Outlook" }, target: "firefox:abc.default-release", enabled: true },
        { id: "r2", when: { type: "site", domain: "github.com" }, target: "chrome:Default", enabled: true },
        { id: "r3", when: { type: "app", exe: "teams.exe", name: "Microsoft Teams" }, target: "chrome:Default", enabled: false },
      ],
      fallback: null,
      cleanLinks: true,
      siteRulesFirst: true,
      shiftToPick: true,
      hiddenTargets: [],
      knownApps: [
        { exe: "slack.exe", name: "Slack", path: "C:\\Slack\\slack.exe" },
        { exe: "outlook.exe", name: "Outlook", path: "C:\\Office\\outlook.exe" },
      ],
      onboarded: true,
      autostartSet: true,
    },
    targets: fixtureTargets(),
    history: [
      { ts: now - 20, url: "https://www.figma.com/file/abc?node=1#x", source: slack, target: "chrome:Default", targetLabel: "Google Chrome · Work", via: "picked" },
      { ts: now - 7200, url: "https://news.example.org/", source: null, target: "chrome:Profile 1", targetLabel: "Google Chrome · Personal", via: "fallback" },
      { ts: now - 90000, url: "https://docs.example.com/guide", source: slack, target: "gone:x", targetLabel: "Opera", via: "fallback" },
      { ts: now - 300000, url: "file:///C:/Users/ada/report.html", source: { exe: "outlook.exe", path: "C:\\Office\\outlook.exe", name: "Outlook" }, target: "firefox:abc.default-release", targetLabel: "Firefox · default-release", via: "app" },
    ],
    apps: [
      { exe: "slack.exe", name: "Slack", icon },
      { exe: "outlook.exe", name: "Outlook", icon: null },
    ],
    isDefault: true,
    autostart: true,
    platform: "windows",
    ...overrides,
  };
}

export function fixtureRequest(overrides = {}) {
  return {
    id: 7,
    url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ#t=10",
    host: "youtube.com",
    source: { exe: "slack.exe", name: "Slack", icon },
    targets: fixtureTargets(),
    ...overrides,
  };
}
