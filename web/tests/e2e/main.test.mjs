import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, fixtureState, pageSession, screenshot, setAnswer, setVisibility, waitForCalls } from "./harness.mjs";

const session = pageSession();

async function openMain(state = fixtureState(), opts = {}) {
  const answers = {
    get_state: state,
    save_config: null,
    is_default_browser: state.isDefault,
    open_default_settings: null,
    running_apps: [],
    refresh_targets: state.targets,
    test_target: null,
    clear_history: null,
    set_autostart: state.autostart,
    ...opts.answers,
  };
  const p = await session.open({ ...opts, answers });
  await page0(p.page);
  return p;
}

async function page0(page) {
  await waitForCalls(page, "get_state", 1);
}

const nav = (page, name) => page.getByRole("navigation", { name: "Main" }).getByRole("button", { name }).click();
const saves = async (page) => (await calls(page, "save_config")).map((c) => c.args.config);
const lastSave = async (page, n) => (await waitForCalls(page, "save_config", n)).at(-1).args.config;
const historyRows = (page) => page.getByRole("main").locator("[data-slot=item]");
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text }).waitFor();

async function choose(page, trigger, option) {
  await trigger.click();
  await page.getByRole("option", { name: option }).first().click();
}

describe("main view", () => {
  test("draws the four pages and keeps a screenshot of each", async () => {
    const { page, errors } = await openMain(fixtureState({ isDefault: false }));
    await page.getByRole("heading", { name: "Rules" }).waitFor();
    assert.equal(await page.getByText("Not your default browser").count(), 1);
    assert.equal(await page.getByText("Linkward isn't your default browser yet").count(), 1);
    assert.equal(await page.getByText("Links clicked in this app").count(), 2);
    assert.equal(await page.getByText("Including subdomains").count(), 1);
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, "main-rules", { fullPage: true });

    await nav(page, "Browsers");
    await page.getByRole("heading", { name: "Browsers" }).waitFor();
    assert.equal(await page.getByText("2 rules").count(), 1, "Work is named by two rules");
    assert.equal(await page.getByText("1 rule", { exact: true }).count(), 1);
    assert.equal(await page.getByText("Google Chrome · ada@work.example").count(), 1);
    await screenshot(page, "main-browsers", { fullPage: true });

    await nav(page, "Activity");
    await page.getByRole("heading", { name: "Activity" }).waitFor();
    const rows = historyRows(page);
    assert.equal(await rows.count(), 4);
    assert.equal(await rows.nth(0).locator(".truncate").first().textContent(), "figma.com/file/abc?node=1");
    assert.equal(await rows.nth(0).getByText("Slack · just now").count(), 1);
    assert.equal(await rows.nth(1).getByText("2 h ago", { exact: true }).count(), 1, "no source: the time alone");
    assert.equal(await rows.nth(2).getByText("Opera").count(), 1, "a vanished target keeps its label");
    assert.equal(await rows.nth(3).locator(".truncate").first().textContent(), "Local file/C:/Users/ada/report.html");
    assert.equal(await rows.nth(3).getByText("App rule").count(), 1);
    await screenshot(page, "main-activity", { fullPage: true });

    await nav(page, "Settings");
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    assert.equal(await page.getByText("Linkward isn't your default browser", { exact: true }).count(), 1);
    await screenshot(page, "main-settings", { fullPage: true });
    assert.deepEqual(errors, []);
  });

  test("reloads on focus and on state-changed, keeping the page", async () => {
    const { page } = await openMain();
    await nav(page, "Browsers");
    await page.waitForFunction(() => window.__listeners("state-changed") === 1);
    const fresh = fixtureState();
    fresh.targets = fresh.targets.slice(0, 1);
    await setAnswer(page, "get_state", fresh);
    await page.evaluate(() => window.__emit("state-changed"));
    await waitForCalls(page, "get_state", 2);
    await page.getByRole("switch").nth(1).waitFor({ state: "detached" });
    assert.equal(await page.getByRole("heading", { name: "Browsers" }).count(), 1);

    await setAnswer(page, "get_state", fixtureState({ isDefault: false }));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitForCalls(page, "get_state", 3);
    await page.getByText("Not your default browser").waitFor();
  });

  test("saves one at a time, in order, each with the whole configuration", async () => {
    const { page } = await openMain();
    await nav(page, "Settings");
    await page.evaluate(() => window.__deferred.add("save_config"));
    await page.getByRole("switch", { name: "Clean up links" }).click();
    await page.getByRole("switch", { name: "Hold Shift to choose" }).click();
    await choose(page, page.getByRole("combobox"), "App rule wins");
    await waitForCalls(page, "save_config", 1);
    await page.waitForTimeout(200);
    assert.equal((await calls(page, "save_config")).length, 1, "the second save waits for the first");
    assert.equal(await page.getByRole("switch", { name: "Hold Shift to choose" }).getAttribute("aria-checked"), "false", "edits show at once");

    await page.evaluate(() => window.__held.shift().reject("disk full"));
    await waitForCalls(page, "save_config", 2);
    await page.waitForTimeout(100);
    assert.equal((await calls(page, "save_config")).length, 2);
    await page.evaluate(() => window.__held.shift().resolve(null));
    await waitForCalls(page, "save_config", 3);
    await page.evaluate(() => window.__held.shift().resolve(null));

    const [a, b, c] = await saves(page);
    const base = fixtureState().config;
    assert.deepEqual(a, { ...base, cleanLinks: false });
    assert.deepEqual(b, { ...base, cleanLinks: false, shiftToPick: false });
    assert.deepEqual(c, { ...base, cleanLinks: false, shiftToPick: false, siteRulesFirst: false });
    await nav(page, "Rules");
    assert.equal(await page.getByText("App rules win over these.").count(), 1);
  });

  test("a reload while saves are queued keeps the unsaved edit", async () => {
    const { page } = await openMain();
    await nav(page, "Settings");
    await page.evaluate(() => window.__deferred.add("save_config"));
    const clean = page.getByRole("switch", { name: "Clean up links" });
    await clean.click();
    await waitForCalls(page, "save_config", 1);
    await setAnswer(page, "get_state", fixtureState({ autostart: false }));
    await page.evaluate(() => window.__emit("state-changed"));
    await waitForCalls(page, "get_state", 2);
    await page.getByRole("switch", { name: "Start with Windows" }).and(page.locator("[aria-checked=false]")).waitFor();
    assert.equal(await clean.getAttribute("aria-checked"), "false", "the edit on its way survives the reload");

    await page.evaluate(() => window.__held.shift().resolve(null));
    const stored = fixtureState({ autostart: false });
    stored.config.cleanLinks = false;
    await setAnswer(page, "get_state", stored);
    await page.evaluate(() => window.__emit("state-changed"));
    await waitForCalls(page, "get_state", 3);
    await page.waitForTimeout(100);
    assert.equal(await clean.getAttribute("aria-checked"), "false");
  });

  test("adds, switches and removes rules", async () => {
    const { page } = await openMain(fixtureState(), {
      answers: { running_apps: [{ exe: "figma.exe", name: "Figma", icon: null }, { exe: "slack.exe", name: "Slack", icon: null }] },
    });
    const input = page.locator("#new-site");
    await input.fill("HTTPS://www.Example.com/path?q=1");
    await input.press("Enter");
    await toast(page, "Rule added for example.com");
    let cfg = await lastSave(page, 1);
    assert.deepEqual(cfg.rules.at(-1).when, { type: "site", domain: "example.com" });
    assert.equal(cfg.rules.at(-1).target, "chrome:Default");
    assert.match(cfg.rules.at(-1).id, /^r[0-9a-z]+$/);
    assert.equal(await input.inputValue(), "");
    await input.fill("localhost");
    assert.equal(await page.getByRole("button", { name: "Add", exact: true }).isDisabled(), true);

    await page.getByRole("button", { name: "Add app" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Open right now").waitFor();
    assert.deepEqual(await dialog.locator("[cmdk-group-heading]").allTextContents(), ["Open right now", "Seen before"]);
    assert.equal(await dialog.locator("[cmdk-group]").last().getByText("Outlook").count(), 1);
    assert.equal(await dialog.getByText("Has a rule").count(), 1);
    await dialog.getByPlaceholder("Search apps…").fill("slack");
    await dialog.locator("[cmdk-item]").filter({ hasText: "Slack" }).click();
    assert.equal(await dialog.getByText("Open Slack links in").count(), 1);
    await choose(page, dialog.locator("button[role=combobox]"), "Personal");
    await dialog.getByRole("button", { name: "Add rule" }).click();
    await toast(page, "Links from Slack will open automatically");
    cfg = await lastSave(page, 2);
    assert.deepEqual(cfg.rules.at(-1).when, { type: "app", exe: "slack.exe", name: "Slack" });
    assert.equal(cfg.rules.at(-1).target, "chrome:Profile 1");
    assert.equal(await dialog.count(), 0);

    await page.getByRole("switch", { name: "Rule on" }).first().click();
    cfg = await lastSave(page, 3);
    assert.equal(cfg.rules.find((r) => r.id === "r1").enabled, false);

    await page.getByRole("button", { name: "Delete rule" }).first().click();
    cfg = await lastSave(page, 4);
    assert.deepEqual(cfg.rules.map((r) => r.id).includes("r1"), false);
    assert.equal(cfg.rules.length, 4);
  });

  test("the fallback chooser sets a target and asks again", async () => {
    const state = fixtureState();
    state.config.hiddenTargets = ["chrome:Profile 1"];
    const { page } = await openMain(state);
    const card = page.locator("[data-slot=item]").filter({ hasText: "Everything else" });
    assert.equal(await card.getByText("You choose each time, and can remember the choice").count(), 1);
    await card.getByRole("combobox").click();
    assert.deepEqual(await page.getByRole("option").allTextContents(), ["Ask me every time", "WWorkGoogle Chrome", "Ddefault-releaseFirefox", "Microsoft Edge"]);
    await page.getByRole("option", { name: /default-release/ }).click();
    let cfg = await lastSave(page, 1);
    assert.equal(cfg.fallback, "firefox:abc.default-release");
    await card.getByText("Open here without asking").waitFor();
    await choose(page, card.getByRole("combobox"), "Ask me every time");
    cfg = await lastSave(page, 2);
    assert.equal(cfg.fallback, null);
  });

  test("hiding a browser keeps it listed, muted, and out of the pickers", async () => {
    const { page } = await openMain(fixtureState(), { answers: { refresh_targets: fixtureState().targets.slice(0, 1) } });
    await nav(page, "Browsers");
    const sw = page.getByRole("switch", { name: "Show Personal in the picker" });
    await sw.click();
    const cfg = await lastSave(page, 1);
    assert.deepEqual(cfg.hiddenTargets, ["chrome:Profile 1"]);
    assert.equal(await sw.getAttribute("aria-checked"), "false");
    await page.locator("[data-slot=item].opacity-60").filter({ hasText: "Personal" }).waitFor();
    await page.mouse.move(0, 0);
    await sw.hover();
    await page.getByRole("tooltip").filter({ hasText: "Hidden" }).waitFor({ state: "attached" });

    await page.getByRole("button", { name: "Test" }).first().click();
    assert.deepEqual((await waitForCalls(page, "test_target", 1))[0].args, { id: "chrome:Default" });

    await page.getByRole("button", { name: "Refresh" }).click();
    await toast(page, "Found 1 browsers and profiles");
    assert.equal(await page.locator("[data-slot=item]").count(), 1);
  });

  test("a refresh that fails says why and keeps the list", async () => {
    const why = "Couldn't read the registry file /home/me/.local/state/linkward/registry.json: parse error at line 3, column 1";
    const { page } = await openMain(fixtureState(), { answers: { refresh_targets: { error: why } } });
    await nav(page, "Browsers");
    const rows = await page.locator("[data-slot=item-row]").count();
    await page.getByRole("button", { name: "Refresh" }).click();
    await toast(page, why);
    assert.equal(await page.locator("[data-slot=item-row]").count(), rows);
  });

  test("makes an app rule from the history and clears it", async () => {
    const { page } = await openMain();
    await nav(page, "Activity");
    const make = page.getByRole("button", { name: "Make rule" });
    assert.equal(await make.count(), 2, "Slack's picked and fallback links offer a rule; the sourceless one does not");
    await make.first().hover();
    await page.getByRole("tooltip").filter({ hasText: "Always open Slack links in Work" }).waitFor({ state: "attached" });
    await make.first().click();
    await toast(page, "Links from Slack will open automatically");
    const cfg = await lastSave(page, 1);
    assert.deepEqual(cfg.rules.at(-1), { ...cfg.rules.at(-1), when: { type: "app", exe: "slack.exe", name: "Slack" }, target: "chrome:Default", enabled: true });
    assert.equal(await make.count(), 0);
    assert.deepEqual(await historyRows(page).locator("[data-slot=badge]").allTextContents(), ["You picked", "Default", "Default", "App rule"]);

    await page.getByRole("button", { name: "Clear" }).click();
    await page.getByText("Nothing yet").waitFor();
    assert.equal(await page.getByRole("button", { name: "Clear" }).count(), 0);
  });

  test("the welcome view polls until it is the default browser", async () => {
    const state = fixtureState({ isDefault: false });
    state.config.onboarded = false;
    const { page } = await openMain(state);
    await page.getByRole("heading", { name: "Every link, in the right browser." }).waitFor();
    assert.equal(await page.getByText("Found 4 browsers and profiles").count(), 1);
    assert.equal(await page.getByText("You can set it later in Settings.").count(), 1);
    await page.getByRole("button", { name: "Set as default" }).click();
    await waitForCalls(page, "open_default_settings", 1);
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, "main-welcome", { fullPage: true });
    await waitForCalls(page, "is_default_browser", 1);
    await setAnswer(page, "is_default_browser", true);
    await page.getByRole("button", { name: "Get started" }).waitFor({ timeout: 10000 });
    assert.equal(await page.locator("[data-step='1'][data-done=true]").count(), 1);
    assert.equal(await page.getByRole("button", { name: "Set as default" }).count(), 0);
    const polls = (await calls(page, "is_default_browser")).length;
    await page.waitForTimeout(1800);
    assert.equal((await calls(page, "is_default_browser")).length, polls, "polling stops once default");

    await page.getByRole("button", { name: "Get started" }).click();
    assert.equal((await lastSave(page, 1)).onboarded, true);
    await page.getByRole("heading", { name: "Rules" }).waitFor();
  });

  test("Show welcome returns to Settings afterwards", async () => {
    const { page } = await openMain();
    await nav(page, "Settings");
    await page.getByRole("button", { name: "Show welcome" }).click();
    assert.equal((await lastSave(page, 1)).onboarded, false);
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    assert.equal(await page.locator("[aria-current=page]").textContent(), "Settings");
    assert.equal((await calls(page, "is_default_browser")).length, 0, "already default: never polled");
  });

  test("the theme follows the system colour scheme live", async () => {
    const { page } = await openMain(fixtureState(), { colorScheme: "dark" });
    await page.getByRole("heading", { name: "Rules" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const darkBg = await bg();
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, "main-rules-dark", { fullPage: true });
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
    assert.notEqual(await bg(), darkBg);
  });

  test("stays blank until the state first arrives", async () => {
    const { page } = await openMain(fixtureState(), { answers: { get_state: { error: "not ready" } } });
    await page.waitForTimeout(100);
    assert.equal(await page.locator("#root").innerHTML(), "");
    await setAnswer(page, "get_state", fixtureState());
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByRole("heading", { name: "Rules" }).waitFor();
  });

  test("a hidden window does not reload on state-changed and catches up once when shown", async () => {
    const { page } = await openMain();
    await page.getByRole("heading", { name: "Rules" }).waitFor();
    await page.waitForFunction(() => window.__listeners("state-changed") === 1);
    await setVisibility(page, "hidden");
    await page.evaluate(() => {
      for (let i = 0; i < 5; i++) window.__emit("state-changed");
      window.dispatchEvent(new Event("focus"));
    });
    await page.waitForTimeout(300);
    assert.equal((await calls(page, "get_state")).length, 1, "nothing asked while hidden");

    const fresh = fixtureState({ isDefault: false });
    await setAnswer(page, "get_state", fresh);
    await setVisibility(page, "visible");
    await waitForCalls(page, "get_state", 2);
    await page.getByText("Not your default browser").waitFor();
    await page.waitForTimeout(300);
    assert.equal((await calls(page, "get_state")).length, 2, "one reload catches up on everything missed");

    await setVisibility(page, "hidden");
    await setVisibility(page, "visible");
    await page.waitForTimeout(300);
    assert.equal((await calls(page, "get_state")).length, 2, "nothing missed: shown without asking");

    // WebKitGTK: a window being shown is visible and focused before "visibilitychange" arrives.
    await setVisibility(page, "hidden");
    await page.evaluate(() => window.__emit("state-changed"));
    await setVisibility(page, "visible", { event: false });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitForCalls(page, "get_state", 3);
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await page.waitForTimeout(300);
    assert.equal((await calls(page, "get_state")).length, 3, "the reload on focus has caught up already");

    await page.evaluate(() => window.__emit("state-changed"));
    await waitForCalls(page, "get_state", 4);
  });

  test("without the shell's bridge the page says Linkward must open it and calls nothing", async () => {
    for (const hash of ["", "#picker"]) {
      const { page, errors, messages } = await session.open({ answers: null, hash });
      const alert = page.getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.textContent(), "This page must be opened by Linkward.", hash);
      assert.equal(await page.locator("#root").getByRole("heading").count(), 0, hash);
      await page.evaluate(() => document.fonts.ready);
      if (hash === "") await screenshot(page, "main-no-bridge");

      // A bridge that turns up late is never used: the page decided once, at start.
      await page.evaluate(() => window.__bringBridge());
      await page.evaluate(() => {
        window.dispatchEvent(new Event("focus"));
        document.dispatchEvent(new Event("visibilitychange"));
      });
      await page.waitForTimeout(200);
      assert.deepEqual(await page.evaluate(() => window.__lateCalls), [], hash);
      assert.equal(await page.evaluate(() => window.__bridgeReads), 1, hash);
      assert.deepEqual(messages, [], hash);
      assert.deepEqual(errors, [], hash);
    }
  });
});
