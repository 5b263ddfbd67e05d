// Opens quarvel report pages in Debian's chromium and checks what a person
// would: no console error, no request beyond file: and data:, one table row
// per entry of the embedded JSON, a filter that narrows the rows, sorting by
// size, treemap boxes whose areas follow the sizes, the changes of a diff
// marked, hostile names shown as text. Keeps a screenshot of each page.
// Usage: node check_pages.mjs OUT_DIR PAGE.html...   (the pages lie in OUT_DIR)
import { chromium } from "playwright-core";
import path from "node:path";
import fs from "node:fs";

const [outDir, ...pages] = process.argv.slice(2);
const artifacts = path.join(outDir, "artifacts");
fs.mkdirSync(artifacts, { recursive: true });
let passed = 0, failed = 0;

function check(page, what, ok, detail = "") {
  if (ok) { passed++; return; }
  failed++;
  console.log(`FAIL ${page}: ${what}${detail ? ": " + detail : ""}`);
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true });
try {
  for (const name of pages) {
    const file = path.resolve(outDir, name);
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    const page = await context.newPage();
    const problems = [];
    const requests = [];
    page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push(m.type() + ": " + m.text()); });
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("request", (r) => requests.push(r.url()));
    await page.goto("file://" + file);
    await page.waitForSelector("body[data-ready=true]", { timeout: 20000 });
    const data = await page.evaluate(() => JSON.parse(document.getElementById("report-data").textContent));
    const total = data.entries.length;

    check(name, "rows equal the entries",
          (await page.locator("#tbody .row").count()) === total, `${await page.locator("#tbody .row").count()} vs ${total}`);

    // The filter: a term that some entries have and others lack.
    const term = name.startsWith("big") ? "walls" : name.startsWith("hostile") ? "script" : "png";
    const expected = data.entries.filter((e) => e.name.toLowerCase().includes(term)).length;
    await page.fill("#filter", term);
    await page.waitForFunction((n) => document.querySelectorAll("#tbody .row:not([hidden])").length <= n, expected, { timeout: 5000 }).catch(() => {});
    const shown = await page.locator("#tbody .row:not([hidden])").count();
    check(name, "the filter narrows the rows", shown < total && shown >= expected && shown > 0, `${shown} of ${total}, ${expected} by name`);
    await page.fill("#filter", "");
    await page.waitForFunction((n) => document.querySelectorAll("#tbody .row:not([hidden])").length === n, total, { timeout: 5000 }).catch(() => {});

    // Sorting by size: the first click sorts a number column largest first.
    await page.locator("#thead .cell", { hasText: /^Size$/ }).click();
    const sizes = await page.evaluate((entries) =>
      [...document.querySelectorAll("#tbody .row")].map((r) => entries[Number(r.dataset.index)].size), data.entries);
    check(name, "sorting by size orders the rows", sizes.every((s, i) => i === 0 || sizes[i - 1] >= s) && sizes.length === total);
    await page.locator("#thead .cell", { hasText: /^Size$/ }).click();
    const ascending = await page.evaluate((entries) =>
      [...document.querySelectorAll("#tbody .row")].map((r) => entries[Number(r.dataset.index)].size), data.entries);
    check(name, "a second click reverses the order", ascending.every((s, i) => i === 0 || ascending[i - 1] <= s));

    // Treemap boxes: area over size the same for every box.
    const boxes = await page.evaluate(() => [...document.querySelectorAll("#treemap rect.leaf")].map((r) => ({
      area: r.width.baseVal.value * r.height.baseVal.value, size: Number(r.dataset.size) })));
    const shownEntries = data.entries.filter((e) => e.change !== "removed" && e.size > 0).length;
    check(name, "a treemap box per entry of some size", boxes.length === shownEntries, `${boxes.length} vs ${shownEntries}`);
    const ratios = boxes.map((b) => b.area / b.size);
    const spread = ratios.length ? (Math.max(...ratios) - Math.min(...ratios)) / Math.max(...ratios) : 0;
    check(name, "treemap areas proportional to sizes", spread < 1e-6, `spread ${spread}`);
    const labelled = await page.evaluate(() => document.querySelectorAll("#treemap text:not(.group-label)").length);
    check(name, "sizes printed in the boxes", labelled > 0);

    // A click zooms into the box's group: the group's boxes alone,
    // still in proportion; "show all" goes back.
    if (name.startsWith("big")) {
      await page.locator("#treemap rect.leaf").first().click();
      const zoomed = await page.evaluate(() => [...document.querySelectorAll("#treemap rect.leaf")].map((r) => ({
        area: r.width.baseVal.value * r.height.baseVal.value, size: Number(r.dataset.size) })));
      const z = zoomed.map((b) => b.area / b.size);
      check(name, "zoom shows one group in proportion", zoomed.length > 0 && zoomed.length < boxes.length &&
            (Math.max(...z) - Math.min(...z)) / Math.max(...z) < 1e-6, `${zoomed.length} boxes`);
      await page.locator("#zoom button").click();
      check(name, "show all after a zoom", (await page.locator("#treemap rect.leaf").count()) === boxes.length);
    }

    if (data.mode === "diff") {
      const marked = await page.locator('#tbody .row[data-change="changed"]').count();
      check(name, "the diff marks the changed entries", marked === data.summary.diff.changed && marked > 0, `${marked}`);
      const renamed = await page.locator('#tbody .row[data-change="renamed"]').count();
      check(name, "the diff marks the renamed entries", renamed === data.summary.diff.renamed);
    }

    // Names are text: nothing they hold became an element or ran.
    const injected = await page.evaluate(() => ({
      pwned: window.__pwned, scripts: document.scripts.length,
      images: [...document.images].filter((i) => !i.src.startsWith("data:")).length,
      bold: document.querySelectorAll("#tbody b, #tbody img[onerror]").length }));
    check(name, "no name ran or became an element", injected.pwned === undefined && injected.scripts === 2 &&
          injected.images === 0 && injected.bold === 0, JSON.stringify(injected));
    if (name.startsWith("hostile")) {
      const texts = await page.evaluate(() => [...document.querySelectorAll("#tbody .cell.name")].map((c) => c.textContent));
      for (const e of data.entries) {
        const visible = e.name.replace(/[\u0000-\u001f\u007f]/g, (c) => String.fromCharCode(c === "\u007f" ? 0x2421 : 0x2400 + c.charCodeAt(0)))
          .replace(/[\u2028\u2029]/g, (c) => "\u27e8U+" + c.charCodeAt(0).toString(16).toUpperCase() + "\u27e9");
        check(name, "name shown as text: " + JSON.stringify(e.name), texts.includes(visible));
      }
    }

    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(artifacts, name.replace(/\.html$/, ".png")), fullPage: total <= 50 });
    const outside = requests.filter((u) => !u.startsWith("file:") && !u.startsWith("data:"));
    check(name, "no request beyond file: and data:", outside.length === 0, outside.join(" "));
    check(name, "no console errors", problems.length === 0, problems.join(" | "));
    await context.close();
  }
} finally {
  await browser.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
