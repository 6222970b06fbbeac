import { beforeAll, describe, expect, it, vi } from "vitest";

// A production build opened outside the shell: no bridge and no mock to fall back on.
let api: typeof import("../../src/api");
beforeAll(async () => {
  vi.stubEnv("DEV", false);
  (globalThis as unknown as { window: unknown }).window = {};
  api = await import("../../src/api");
});

describe("without the shell's bridge in a production build", () => {
  it("is not connected and every command rejects with the one error text", async () => {
    expect(api.connected).toBe(false);
    const members = Object.entries(api.api) as [string, (...args: unknown[]) => Promise<unknown>][];
    expect(members.length).toBe(13);
    for (const [name, call] of members) {
      await expect(call(1, "chrome:Default", "once"), name).rejects.toBe("This page must be opened by Linkward.");
    }
    await expect(api.invokeCommand("get_state")).rejects.toBe(api.noBridgeText);
  });

  it("subscribes to nothing and drags nothing, without throwing", () => {
    const stop = api.listenEvent("state-changed", () => {
      throw new Error("never called");
    });
    expect(() => stop()).not.toThrow();
    expect(() => api.startDragging()).not.toThrow();
  });
});
