// The page's own work when a tenth tab opens and when the person switches
// between tabs, on a large vault, from the request to the second frame
// after the result shows: the main thread's busy time (Chromium's
// TaskDuration, in thread time: waiting on the back end does not count),
// and of that the page's script, style and layout. One frame is 16 ms.
// Opening goes through the bridge twice (the find panel's request, then
// reading the note); "one bridge call" shows what a call alone costs the
// main thread with this test host's bridge, which the app's web view does
// not have.
// VELMO_BENCH_VAULT names a vault made by the corpus builder; without it a
// vault of VELMO_BENCH_NOTES generated notes (default 10,000) is written
// under the host's home. VELMO_BENCH_RUNS (50) opens; four times as many
// switches.
import type { CDPSession, Page } from "playwright-core";
import { afterAll, beforeAll, it } from "vitest";
import type { TestingHooks } from "../../frontend/src/shell/testing";
import type { NoteSummary } from "../../frontend/src/shell/records";
import { benchVault, report, startBench, type Bench } from "./harness";

const kRuns = Number(process.env.VELMO_BENCH_RUNS ?? 50);

type Hooks = { velmoTesting: TestingHooks };

let bench: Bench;

beforeAll(async () => {
  bench = await startBench();
});

afterAll(async () => {
  await bench?.stop();
});

const kMetrics = ["TaskDuration", "ScriptDuration", "RecalcStyleDuration", "LayoutDuration"];

// The main thread's busy time so far, and the page's script, style and
// layout time, in milliseconds.
async function busyMs(cdp: CDPSession): Promise<{ all: number; page: number }> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const [all, ...own] = kMetrics.map((name) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000);
  return { all, page: own.reduce((sum, value) => sum + value, 0) };
}

interface Samples {
  all: number[];
  page: number[];
  wall: number[];
}

const samples = (): Samples => ({ all: [], page: [], wall: [] });

// Runs `step` (a page-side function that starts a change and resolves once
// it shows, two frames later) and adds what it cost to `into`.
async function measure(cdp: CDPSession, into: Samples, step: () => Promise<unknown>): Promise<void> {
  const before = await busyMs(cdp);
  const started = performance.now();
  await step();
  const wall = performance.now() - started;
  const after = await busyMs(cdp);
  into.all.push(after.all - before.all);
  into.page.push(after.page - before.page);
  into.wall.push(wall);
}

// The page-side helper every measured step awaits: resolves two frames
// after `done` first holds, watching the document rather than polling.
async function installSettle(page: Page): Promise<void> {
  await page.evaluate(() => {
    (window as unknown as { settle: (done: () => boolean) => Promise<void> }).settle = (done) =>
      new Promise((resolve) => {
        const finish = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
        if (done()) return finish();
        const observer = new MutationObserver(() => {
          if (!done()) return;
          observer.disconnect();
          finish();
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      });
  });
}

// Waits until the back end has indexed the vault: no index event for three
// seconds. Every commit makes the page list the vault again, which is not
// the work measured here.
async function indexQuiet(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const { listenShellEvent } = (window as unknown as Hooks).velmoTesting;
    let last = performance.now();
    const seen = () => (last = performance.now());
    const stops = [
      listenShellEvent("velmo:index-progress", seen),
      listenShellEvent("velmo:index-committed", seen),
    ];
    while (performance.now() - last < 3000) await new Promise((resolve) => setTimeout(resolve, 250));
    stops.forEach((stop) => stop());
  });
}

it("open the 10th tab, switch tabs", async () => {
  const vault = benchVault(bench.host.home, 10_000);
  const page = await bench.page();
  await page.goto(bench.host.url);
  await page.evaluate((path) => localStorage.setItem("lastVaultPath", path), vault);
  await page.reload();
  await page.waitForSelector(".page__count");
  await page.waitForFunction(() => !document.querySelector(".page__count")?.textContent?.startsWith("0 "));
  await installSettle(page);
  await indexQuiet(page);

  // Notes from many folders, so that the tabs carry many colours.
  const notes = await page.evaluate(async (count) => {
    const { backend } = (window as unknown as Hooks).velmoTesting;
    const paths: string[] = [];
    for (const folder of await backend.vault.listFolders()) {
      for (const child of folder.children ?? []) {
        const listed: NoteSummary[] = await backend.notes.list(child.path);
        paths.push(...listed.slice(0, 2).map((note) => note.path));
        if (paths.length >= count) return paths;
      }
    }
    return paths;
  }, 9 + kRuns);
  if (notes.length < 9 + kRuns) throw new Error(`the vault gave ${notes.length} notes, not ${9 + kRuns}`);

  const open = (path: string, count: number) =>
    page.evaluate(
      async ([p, n]) => {
        const w = window as unknown as Hooks & { settle: (done: () => boolean) => Promise<void> };
        await w.velmoTesting.backend.find.openNote({ path: p as string, line: null, lineText: null, newTab: true });
        await w.settle(() =>
          document.querySelectorAll(".tab").length === n &&
          document.querySelector(".tab.active")?.getAttribute("title") === p &&
          document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-line") !== null);
      },
      [path, count] as const,
    );
  for (let i = 0; i < 9; i++) await open(notes[i], i + 1);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });

  const opened = samples();
  for (let run = 0; run < kRuns; run++) {
    await measure(cdp, opened, () => open(notes[9 + run], 10));
    await page.locator(".tab").nth(9).click({ button: "middle" });
    await page.waitForFunction(() => document.querySelectorAll(".tab").length === 9);
  }

  const switched = samples();
  for (let run = 0; run < kRuns * 4; run++) {
    const target = (run * 4 + 1) % 9;  // never the tab already active
    await measure(cdp, switched, () =>
      page.evaluate(async (index) => {
        const w = window as unknown as { settle: (done: () => boolean) => Promise<void> };
        const tab = document.querySelectorAll<HTMLElement>(".tab")[index];
        tab.click();
        await w.settle(() => tab.classList.contains("active") &&
          document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-line") !== null);
      }, target));
  }

  // The harness's own share (a step where nothing changes), and one bare
  // bridge call.
  const empty = samples();
  const call = samples();
  for (let run = 0; run < kRuns; run++) {
    await measure(cdp, empty, () =>
      page.evaluate(() =>
        (window as unknown as { settle: (done: () => boolean) => Promise<void> }).settle(() => true)));
    await measure(cdp, call, () =>
      page.evaluate((path) => (window as unknown as Hooks).velmoTesting.backend.notes.read(path), notes[run]));
  }

  report("open the 10th tab: main thread", opened.all);
  report("open the 10th tab: script, style, layout", opened.page);
  report("open the 10th tab: wall, back end included", opened.wall);
  report("switch tabs: main thread", switched.all);
  report("switch tabs: script, style, layout", switched.page);
  report("an empty step: main thread", empty.all);
  report("one bridge call (read_note): main thread", call.all);
});
