import { beforeAll, describe, expect, it } from "vitest";

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();
const pendingListens: Array<() => void> = [];
let unlistened = 0;

const fakeBridge = {
  invoke: (cmd: string, args: Record<string, unknown>) =>
    cmd === "fail" ? Promise.reject("Browser not found") : cmd === "throw" ? Promise.reject(new Error("boom")) : Promise.resolve({ cmd, args }),
  // Subscriptions settle only when the test says so, to reach the window before they are in place.
  listen: (event: string, handler: Handler) =>
    new Promise<() => void>((resolve) => {
      pendingListens.push(() => {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event)!.add(handler);
        resolve(() => {
          unlistened += 1;
          handlers.get(event)!.delete(handler);
        });
      });
    }),
  startDragging: () => {},
};

let api: typeof import("../../src/api");
beforeAll(async () => {
  (globalThis as unknown as { window: unknown }).window = { __LINKWARD__: fakeBridge };
  api = await import("../../src/api");
});

const settleListens = async () => {
  while (pendingListens.length) pendingListens.shift()!();
  await new Promise((r) => setTimeout(r, 0));
};
const emit = (event: string, payload?: unknown) => handlers.get(event)?.forEach((h) => h(payload));

describe("the bridge wrappers", () => {
  it("pass the argument object and hand back answers and error texts", async () => {
    await expect(api.api.pickerChoose(3, "chrome:Default", "site")).resolves.toEqual({
      cmd: "picker_choose",
      args: { id: 3, target: "chrome:Default", remember: "site" },
    });
    await expect(api.api.getState()).resolves.toEqual({ cmd: "get_state", args: {} });
    await expect(api.invokeCommand("fail")).rejects.toBe("Browser not found");
    await expect(api.invokeCommand("throw")).rejects.toBe("boom");
  });

  it("deliver payloads until unsubscribed", async () => {
    const got: unknown[] = [];
    const stop = api.listenEvent("picker-request", (p) => got.push(p));
    await settleListens();
    emit("picker-request", { id: 1 });
    stop();
    emit("picker-request", { id: 2 });
    expect(got).toEqual([{ id: 1 }]);
  });

  it("end a subscription that is ended before it is in place", async () => {
    const got: unknown[] = [];
    const before = unlistened;
    const stop = api.listenEvent("state-changed", () => got.push("reload"));
    stop();
    await settleListens();
    emit("state-changed");
    expect(got).toEqual([]);
    expect(unlistened).toBe(before + 1);
    expect(handlers.get("state-changed")?.size ?? 0).toBe(0);
  });
});
