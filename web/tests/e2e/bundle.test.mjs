import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { dist } from "./harness.mjs";

const src = path.resolve(dist, "../src");

function sources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((f) => {
    const p = path.join(dir, f.name);
    return f.isDirectory() ? sources(p) : [p];
  });
}

// The texts that only the development mock holds: its invented browsers, people, apps and links.
function mockOnlyTexts() {
  const mockFile = path.join(src, "mock.ts");
  const others = sources(src)
    .filter((p) => p !== mockFile)
    .map((p) => fs.readFileSync(p, "utf8"));
  const literals = [...fs.readFileSync(mockFile, "utf8").matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`));
  return [...new Set(literals)].filter((s) => s.length >= 5 && !others.some((o) => o.includes(s)));
}

describe("production bundle", () => {
  test("is one script and one style sheet, carrying nothing of the development mock", () => {
    const html = fs.readFileSync(path.join(dist, "index.html"), "utf8");
    const assets = fs.readdirSync(path.join(dist, "assets"));
    const scripts = assets.filter((f) => f.endsWith(".js"));
    assert.equal(scripts.length, 1, `no split-off chunk: ${scripts}`);
    assert.equal(assets.filter((f) => f.endsWith(".css")).length, 1);
    assert.ok(html.includes(`/assets/${scripts[0]}`));

    const texts = mockOnlyTexts();
    for (const name of ["ada@example.com", "Visual Studio Code", "[mock]"]) assert.ok(texts.includes(name), `not found in the mock: ${name}`);
    const bundle = fs.readFileSync(path.join(dist, "assets", scripts[0]), "utf8");
    assert.deepEqual(texts.filter((t) => bundle.includes(t)), []);
  });
});
