// Opens report pages in Debian's chromium and prints, per page, the time
// from navigation to the page made up to its first rows (summary, treemap), to
// every row made and to the page ready as the test driver sees it, then the time
// a filter and a sort by size take to show their rows. Best of RUNS.
// Usage: node open_page.mjs RUNS PAGE.html...
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../tests/report/browser/package.json"));
const { chromium } = require("playwright-core");

const [runs, ...pages] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true });
for (const file of pages) {
  let shown = Infinity, built = Infinity, open = Infinity, filter = Infinity, sort = Infinity, rows = 0;
  for (let run = 0; run < Number(runs); ++run) {
    const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    const start = Date.now();
    await page.goto("file://" + path.resolve(file), { waitUntil: "commit" });
    await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
    open = Math.min(open, Date.now() - start);
    // The page made up to its first rows (summary, problems, treemap, the
    // first thousand rows), and every row, as the page's own clock saw them.
    const [paint, last] = await page.evaluate(() => [
      performance.getEntriesByName("quarvel-treemap")[0]?.startTime ?? NaN,
      performance.getEntriesByName("quarvel-rows")[0]?.startTime ?? NaN]);
    shown = Math.min(shown, Math.round(paint));
    built = Math.min(built, Math.round(last));
    if (process.env.PHASES) console.error(await page.evaluate(() => JSON.stringify(performance.getEntriesByType("mark").map((m) => [m.name, Math.round(m.startTime)]))));
    rows = await page.locator("#tbody .row").count();
    // A filter that keeps about a tenth of the rows, timed in the page from
    // the input event to the rows laid out and painted (two frames later).
    filter = Math.min(filter, await page.evaluate(() => new Promise((done) => {
      const box = document.getElementById("filter");
      const t0 = performance.now();
      box.value = "0";
      box.dispatchEvent(new Event("input"));
      const wait = () => document.getElementById("count").textContent.includes(" of ")
        ? requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0 - 60)))
        : setTimeout(wait, 1);
      wait();
    })));
    sort = Math.min(sort, await page.evaluate(() => new Promise((done) => {
      const head = [...document.querySelectorAll("#thead .cell")].find((c) => c.textContent === "Size");
      const t0 = performance.now();
      head.click();
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
    })));
    await page.close();
  }
  console.log(`${path.basename(file)}\t${rows}\t${shown}\t${built}\t${open}\t${filter.toFixed(0)}\t${sort.toFixed(0)}`);
}
await browser.close();
