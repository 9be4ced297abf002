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
  searches: { start: number; end: number }[];  // search_notes requests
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
    const probe: Probe = { keyWork: [], longTasks: [], lastKey: 0, paints: [], searches: [] };
    (window as unknown as Probed).benchProbe = probe;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) probe.longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
    // An observer, not the timing buffer, which the note list's hundreds
    // of requests fill.
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries() as PerformanceResourceTiming[]) {
        if (entry.name.includes("/invoke/search_notes")) {
          probe.searches.push({ start: entry.startTime, end: entry.responseEnd });
        }
      }
    }).observe({ type: "resource" });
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
    console.log(`run ${run + 1} of ${kRuns}`);
    await page.keyboard.press("Control+k");
    await page.waitForSelector(".palette-input:focus");
    await page.evaluate(() => {
      const probe = (window as unknown as Probed).benchProbe;
      probe.paints.length = 0;
      probe.searches.length = 0;
    });
    await page.keyboard.type(kQuery, { delay: kTypingDelayMs });
    // Every search sent after the last keystroke asks the whole query; the
    // rows are on screen at the first frame after its answer.
    const measured = () => {
      const probe = (window as unknown as Probed).benchProbe;
      const search = probe.searches.find((s) => s.start >= probe.lastKey);
      const shown = search && probe.paints.find((t) => t >= search.end);
      if (!search || shown === undefined) return null;
      return { late: shown - probe.lastKey - (search.end - search.start), answer: search.end - search.start };
    };
    const handle = await page.waitForFunction(measured, undefined, { timeout: 120_000 });
    const { late, answer } = (await handle.jsonValue())!;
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
