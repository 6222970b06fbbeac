import { describe, expect, it } from "vitest";
import { isSiteDomain, newRuleId, pathText, relativeTime, siteDomain, splitLink, targetName } from "../../src/lib/format";

describe("relativeTime", () => {
  const now = 1_700_000_000;
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [86399, "23 h ago"],
    [86400, "yesterday"],
    [2 * 86400 - 1, "yesterday"],
    [2 * 86400, "2 days ago"],
    [-500, "just now"],
  ])("an age of %i s reads %s", (age, text) => {
    expect(relativeTime(now - age, now)).toBe(text);
  });
});

describe("newRuleId", () => {
  it("is r, the time in base 36 and four random base-36 digits", () => {
    expect(newRuleId(1_700_000_000_000, 0.5)).toBe("r" + (1_700_000_000_000).toString(36) + "i");
    expect(newRuleId(1_700_000_000_000, 0.123456789)).toBe("r" + (1_700_000_000_000).toString(36) + (0.123456789).toString(36).slice(2, 6));
    expect(newRuleId()).toMatch(/^r[0-9a-z]{8,}$/);
  });
  it("differs between two calls in the same millisecond", () => {
    const ids = new Set(Array.from({ length: 50 }, () => newRuleId(1000)));
    expect(ids.size).toBeGreaterThan(40);
  });
});

describe("site domain", () => {
  it.each([
    ["  HTTPS://www.GitHub.com/a/b?q=1#x  ", "github.com", true],
    ["www.www.example.com", "www.example.com", true],
    ["example.com?x", "example.com", true],
    ["sub.example.co.uk#frag", "sub.example.co.uk", true],
    ["192.168.1.10", "192.168.1.10", true],
    ["my-site.dev", "my-site.dev", true],
    ["localhost", "localhost", false],
    ["example.com:8080", "example.com:8080", false],
    ["under_score.com", "under_score.com", false],
    ["example.com.", "example.com.", false],
    ["a..b", "a..b", false],
    ["", "", false],
    ["ftp://files.example.org/x", "files.example.org", true],
  ])("%j becomes %j (accepted: %s)", (typed, domain, ok) => {
    expect(siteDomain(typed)).toBe(domain);
    expect(isSiteDomain(siteDomain(typed))).toBe(ok);
  });
});

describe("targetName", () => {
  it.each([
    [{ browserName: "Google Chrome", profileName: "Work" }, "Work"],
    [{ browserName: "Google Chrome", profileName: null }, "Google Chrome"],
    [{ browserName: "Firefox", profileName: "" }, ""],
  ])("%j is called %j", (t, name) => {
    expect(targetName(t)).toBe(name);
  });
});

describe("splitLink", () => {
  it.each([
    ["https://www.github.com/a/b?q=1#frag", "github.com", "/a/b?q=1"],
    ["https://example.com", "example.com", "/"],
    ["https://www.www.example.com/", "www.example.com", "/"],
    ["file:///C:/Users/ada/page.html", "Local file", "/C:/Users/ada/page.html"],
    ["not a url", "not a url", ""],
  ])("%s shows %j and %j", (url, host, rest) => {
    expect(splitLink(url)).toEqual({ host, rest });
  });
});

describe("pathText", () => {
  it.each([
    ["https://example.com/", ""],
    ["https://example.com/?q=1", "/?q=1"],
    ["https://example.com/a#b", "/a"],
    ["nonsense", "nonsense"],
  ])("%s gives %j", (url, text) => {
    expect(pathText(url)).toBe(text);
  });
});
