import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, fixtureRequest, pageSession, screenshot, waitForCalls } from "./harness.mjs";

const session = pageSession();

async function openPicker(request = fixtureRequest(), opts = {}) {
  const answers = { picker_pending: request, picker_ready: null, picker_choose: null, picker_cancel: null, ...opts.answers };
  const p = await session.open({ hash: "#picker", viewport: { width: 400, height: 420 }, ...opts, answers });
  if (request) await p.page.getByText("Open in").waitFor();
  return p;
}

const items = (page) => page.locator("[cmdk-item]");

// Does in the page, as the picker's list is next drawn, what a user or the program might do
// then: presses `keys` or announces `request`. The warm-up lasts a frame or two, which a test
// looking from outside may miss on a busy machine. window.__drawn counts the drawings met.
const whenDrawn = (page, { keys = [], request = null }) =>
  page.evaluate(
    ([keys, request]) => {
      window.__drawn ??= 0;
      const root = document.getElementById("root");
      const observer = new MutationObserver(() => {
        if (!root.querySelector("[cmdk-root]")) return;
        observer.disconnect();
        window.__drawn += 1;
        for (const key of keys) (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
        if (request) window.__emit("picker-request", request);
      });
      observer.observe(root, { childList: true, subtree: true });
    },
    [keys, request],
  );
const drawnAndCleared = (page, n) => page.waitForFunction((k) => window.__drawn === k && document.getElementById("root").innerHTML === "", n);
const selectedName = (page) => page.locator("[cmdk-item][data-selected=true] .truncate").first().textContent();

describe("picker", () => {
  test("shows the pending request, reports its height and keeps a screenshot", async () => {
    const { page } = await openPicker();
    const header = page.locator("[data-drag-region]").first();
    assert.equal(await page.getByText("youtube.com", { exact: true }).count(), 1);
    assert.equal(await header.getByText("from Slack · /watch?v=dQw4w9WgXcQ").count(), 1);
    assert.deepEqual(await items(page).locator(".truncate:first-child").allTextContents(), ["Work", "Personal", "default-release", "Microsoft Edge"]);
    assert.deepEqual(await page.locator("[cmdk-item] kbd").allTextContents(), ["1", "2", "3", "4"]);
    assert.equal(await selectedName(page), "Work");
    assert.equal(await page.locator("[cmdk-input]").evaluate((el) => el === document.activeElement), true);

    const [ready] = await waitForCalls(page, "picker_ready", 1);
    const height = await page.locator("#root > div").evaluate((el) => Math.ceil(el.getBoundingClientRect().height));
    assert.deepEqual(ready.args, { id: 7, height });
    assert.ok(Number.isInteger(ready.args.height) && height > 160);
    await screenshot(page, "picker", { clip: { x: 0, y: 0, width: 400, height } });
  });

  test("arrows move the highlight without wrapping and Enter chooses", async () => {
    const { page } = await openPicker();
    await page.keyboard.press("ArrowUp");
    assert.equal(await selectedName(page), "Work");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await selectedName(page), "default-release");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowDown");
    assert.equal(await selectedName(page), "Microsoft Edge");
    await page.keyboard.press("Enter");
    const [choice] = await waitForCalls(page, "picker_choose", 1);
    assert.deepEqual(choice.args, { id: 7, target: "exe:c:\\edge\\msedge.exe", remember: "once" });
    await page.locator("[cmdk-root]").waitFor({ state: "detached" });
  });

  test("a click chooses the target under the pointer", async () => {
    const { page } = await openPicker();
    await items(page).nth(1).click();
    const [choice] = await waitForCalls(page, "picker_choose", 1);
    assert.equal(choice.args.target, "chrome:Profile 1");
  });

  test("digits choose by position while the filter is empty and are typed otherwise", async () => {
    const { page } = await openPicker();
    await page.keyboard.type("fire");
    assert.equal(await selectedName(page), "default-release", "the best match comes first and is highlighted");
    await page.keyboard.press("2");
    assert.equal(await page.locator("[cmdk-input]").inputValue(), "fire2");
    assert.equal((await calls(page, "picker_choose")).length, 0);
    await page.locator("[cmdk-input]").fill("");
    await page.keyboard.press("0");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("9");
    assert.equal((await calls(page, "picker_choose")).length, 0, "no ninth target, nothing happens");
    assert.equal(await page.locator("[cmdk-input]").inputValue(), "");
    await page.keyboard.press("3");
    const [choice] = await waitForCalls(page, "picker_choose", 1);
    assert.equal(choice.args.target, "firefox:abc.default-release");
  });

  test("Tab cycles through the remember options and the choice carries the option", async () => {
    const { page } = await openPicker();
    const hint = page.locator("[data-slot=picker-hint]");
    const active = () => page.locator("[role=tab][data-state=active]").textContent();
    assert.equal(await active(), "Just once");
    assert.match(await hint.textContent(), /pick · Enter open · Esc cancel/);
    await page.keyboard.press("Tab");
    assert.equal(await active(), "This app");
    assert.equal(await hint.textContent(), "Every link from Slack opens here.");
    await page.keyboard.press("Tab");
    assert.equal(await active(), "This site");
    assert.equal(await hint.textContent(), "Every youtube.com link opens here.");
    await page.keyboard.press("Tab");
    assert.equal(await active(), "Just once");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await active(), "This site");
    assert.equal(await page.locator("[cmdk-input]").evaluate((el) => el === document.activeElement), true, "focus stays in the filter");
    await page.keyboard.press("1");
    const [choice] = await waitForCalls(page, "picker_choose", 1);
    assert.deepEqual(choice.args, { id: 7, target: "chrome:Default", remember: "site" });
  });

  test("a local file without a source offers no remember row", async () => {
    const { page } = await openPicker(fixtureRequest({ url: "file:///C:/x/page.html", host: "", source: null }));
    assert.equal(await page.getByText("Local file").count(), 1);
    assert.equal(await page.getByText("Open with… · /C:/x/page.html").count(), 1);
    assert.equal(await page.getByRole("tab").count(), 0);
    await page.keyboard.press("Tab");
    await page.keyboard.press("2");
    const [choice] = await waitForCalls(page, "picker_choose", 1);
    assert.equal(choice.args.remember, "once");
  });

  test("Escape cancels and empties the view", async () => {
    const { page } = await openPicker();
    await page.keyboard.press("Escape");
    await waitForCalls(page, "picker_cancel", 1);
    assert.equal(await page.locator("[cmdk-root]").count(), 0);
  });

  test("a renewed target list for the same request keeps filter, option and highlight, and reports the height again", async () => {
    const { page } = await openPicker();
    await page.keyboard.type("o");
    await page.keyboard.press("Tab");
    await items(page).filter({ hasText: "Personal" }).hover();
    assert.equal(await selectedName(page), "Personal");
    await waitForCalls(page, "picker_ready", 1);

    const renewed = fixtureRequest();
    renewed.targets = [renewed.targets[3], renewed.targets[1]];
    await page.evaluate((r) => window.__emit("picker-request", r), renewed);
    await waitForCalls(page, "picker_ready", 2);
    assert.equal(await selectedName(page), "Personal");
    assert.equal(await page.locator("[cmdk-input]").inputValue(), "o");
    assert.equal(await page.locator("[role=tab][data-state=active]").textContent(), "This app");

    // A new link starts afresh.
    await page.evaluate((r) => window.__emit("picker-request", r), fixtureRequest({ id: 8 }));
    await waitForCalls(page, "picker_ready", 3);
    assert.equal(await page.locator("[cmdk-input]").inputValue(), "");
    assert.equal(await selectedName(page), "Work");
    assert.equal(await page.locator("[role=tab][data-state=active]").textContent(), "Just once");
    assert.deepEqual((await calls(page, "picker_ready")).map((c) => c.args.id), [7, 7, 8]);
  });

  test("a request that arrives while a choice is on its way stays shown", async () => {
    const { page } = await openPicker();
    await page.evaluate(() => window.__deferred.add("picker_choose"));
    await page.keyboard.press("1");
    await waitForCalls(page, "picker_choose", 1);
    await page.evaluate((r) => window.__emit("picker-request", r), fixtureRequest({ id: 9, host: "example.org", url: "https://example.org/next" }));
    await page.getByText("example.org", { exact: true }).waitFor();
    await page.evaluate(() => window.__held.shift().reject("This link was already handled"));
    await page.waitForTimeout(100);
    assert.equal(await page.getByText("example.org", { exact: true }).count(), 1);
    await page.keyboard.press("2");
    const choices = await waitForCalls(page, "picker_choose", 2);
    assert.deepEqual(choices[1].args, { id: 9, target: "chrome:Profile 1", remember: "once" });
  });

  test("the header drags the window only from its own surface", async () => {
    const { page } = await openPicker();
    const header = page.locator("[data-drag-region]").first();
    const box = await header.boundingBox();
    await page.mouse.move(box.x + 2, box.y + 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await calls(page, "__start_dragging")).length, 1);
    await page.getByText("youtube.com", { exact: true }).click();
    await page.getByRole("button", { name: "Copy link" }).click();
    assert.equal((await calls(page, "__start_dragging")).length, 1);
    await page.locator("button[aria-label='Copy link'] svg.text-success").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), fixtureRequest().url);
  });

  test("with nothing pending the hidden page draws a made-up request once and clears it, answering nothing", async () => {
    const { page } = await openPicker(null, { answers: { __deferred: ["picker_pending"] } });
    const keys = ["Escape", "1", "Enter", "Tab"];
    await waitForCalls(page, "picker_pending", 1);
    await whenDrawn(page, { keys });
    await page.evaluate(() => window.__held.shift().resolve(null));
    await drawnAndCleared(page, 1);
    await whenDrawn(page, { keys });
    await page.evaluate(() => window.dispatchEvent(new Event("linkward:released")));
    await drawnAndCleared(page, 2);
    assert.deepEqual((await calls(page)).map((c) => c.cmd), ["picker_pending"]);

    await whenDrawn(page, { request: fixtureRequest() });
    await page.evaluate(() => window.dispatchEvent(new Event("linkward:released")));
    const [ready] = await waitForCalls(page, "picker_ready", 1);
    assert.equal(ready.args.id, 7);
    assert.equal(await page.evaluate(() => window.__drawn), 3);
    await page.getByText("youtube.com", { exact: true }).waitFor();
    // Past the warm-up's end, which comes once the fonts are ready and two frames later.
    await page.evaluate(async () => {
      await document.fonts.ready;
      for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    });
    assert.equal(await page.getByText("youtube.com", { exact: true }).count(), 1, "the request stays once the warm-up would have ended");
  });

  test("a request announced by the event is shown when none was pending", async () => {
    const { page } = await openPicker(null);
    await page.waitForFunction(() => window.__listeners("picker-request") === 1);
    await page.waitForFunction(() => document.getElementById("root").innerHTML === "");
    await page.evaluate((r) => window.__emit("picker-request", r), fixtureRequest({ targets: [] }));
    await page.getByText("No browser matches.").waitFor();
    await page.keyboard.press("1");
    await page.keyboard.press("Enter");
    assert.equal((await calls(page, "picker_choose")).length, 0);
  });
});
