// The search palette on a large vault: the page's work per keystroke in the
// field, and how long after the last keystroke the rows answering it are on
// screen, less the 100 ms the palette waits and the back end's answer.
// VELMO_BENCH_VAULT names a vault made by the corpus builder; without it
// 100,000 generated notes (VELMO_BENCH_NOTES) are written under the host's
// home. VELMO_BENCH_QUERY is what is typed (a word of the vault's notes),
// VELMO_BENCH_RUNS how often (10).
import { afterAll, beforeAll, it } from "vitest";
import type { Page } from "playwright-core";
import { benchVault, report, startBench, type Bench } from "./harness";

const kRuns = Number(process.env.VELMO_BENCH_RUNS ?? 10);
const kQuery = process.env.VELMO_BENCH_QUERY ?? "words for note 4242";
const kTypingDelayMs = 40;  // a fast typist: the palette never searches mid-word
const kWaitMs = 100;        // the palette's pause before it searches

interface Probe {
  keyWork: number[];    // per keystroke: keydown to the end of its task
  longTasks: number[];
  lastKey: number;
  paints: number[];     // the frame after each change of the list
}

type Probed = { benchProbe: Probe };

let bench: Bench;

beforeAll(async () => {
  bench = await startBench();
});

afterAll(async () => {
  await bench?.stop();
});

// Records each keystroke's work (until a message posted from its keydown
// is delivered, i.e. the key's task and React's render are done), long
// tasks, and the frame after every change of the list.
async function installProbe(page: Page): Promise<void> {
  await page.evaluate(() => {
    const probe: Probe = { keyWork: [], longTasks: [], lastKey: 0, paints: [] };
    (window as unknown as Probed).benchProbe = probe;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) probe.longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
    window.addEventListener("keydown", (event) => {
      // Characters typed into the palette's field only.
      if (event.key.length !== 1 || !document.activeElement?.classList.contains("palette-input")) return;
      const start = performance.now();
      probe.lastKey = start;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => probe.keyWork.push(performance.now() - start);
      channel.port2.postMessage(0);
    }, true);
    new MutationObserver(() => {
      requestAnimationFrame(() => probe.paints.push(performance.now()));
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}

it("palette keystrokes and rows on screen", async () => {
  const vault = benchVault(bench.host.home, 100_000);
  const page = await bench.page();
  await page.goto(bench.host.url);
  await page.evaluate((path) => localStorage.setItem("lastVaultPath", path), vault);
  await page.reload();
  await page.waitForFunction(() => {
    const count = document.querySelector(".page__count")?.textContent;
    return count !== undefined && !count.startsWith("0 ");
  });
  // Indexed once the query finds something.
  const found = () => page.evaluate(async (query) => {
    const hooks = (window as unknown as { velmoTesting: { backend: { search: {
      notes(q: string): Promise<{ hits: unknown[] }> } } } }).velmoTesting;
    return (await hooks.backend.search.notes(query)).hits.length > 0;
  }, kQuery);
  while (!(await found())) await page.waitForTimeout(1000);
  await installProbe(page);
  await page.evaluate(() => ((window as unknown as Probed).benchProbe.longTasks.length = 0));

  const rowsLate: number[] = [];
  const answers: number[] = [];
  for (let run = 0; run < kRuns; run++) {
    await page.keyboard.press("Control+k");
    await page.waitForSelector(".palette-input:focus");
    await page.evaluate(() => {
      performance.clearResourceTimings();
      (window as unknown as Probed).benchProbe.paints.length = 0;
    });
    await page.keyboard.type(kQuery, { delay: kTypingDelayMs });
    await page.waitForFunction(() => /^\d+ results?$/.test(
      document.querySelector(".palette-count")?.textContent ?? "") &&
      performance.getEntriesByType("resource").some((e) => e.name.includes("/invoke/search_notes")));
    await page.waitForTimeout(50);  // the frame after the rows
    const { late, answer } = await page.evaluate(() => {
      const probe = (window as unknown as Probed).benchProbe;
      const search = performance.getEntriesByType("resource")
        .filter((e) => e.name.includes("/invoke/search_notes") && e.startTime >= probe.lastKey)
        .at(-1) as PerformanceResourceTiming;
      const shown = probe.paints.find((t) => t >= search.responseEnd) ?? Number.NaN;
      const answer = search.responseEnd - search.startTime;
      return { late: shown - probe.lastKey - answer, answer };
    });
    rowsLate.push(late - kWaitMs);
    answers.push(answer);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".palette-overlay", { state: "detached" });
  }
  const probe = await page.evaluate(() => (window as unknown as Probed).benchProbe);
  report("page work per palette keystroke", probe.keyWork);
  report("long tasks while typing (count in n)", probe.longTasks);
  report("search_notes answer (loopback)", answers);
  report("rows on screen − 100 ms wait − answer", rowsLate);
});
