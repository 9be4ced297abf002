// How long the main window takes from a start with a stored vault to its
// note list: the page re-opens the vault (open_vault) and lists every
// folder. Two figures: the page's clock at the moment the list shows, and
// the span between the page's own marks "vault opened" and "note list
// loaded" (the listing alone). The vault: benchVault (harness.ts), 10,000
// notes unless VELMO_BENCH_NOTES says otherwise.
import { afterAll, beforeAll, it } from "vitest";
import { benchVault, report, startBench, type Bench } from "./harness";

const kRuns = Number(process.env.VELMO_BENCH_RUNS ?? 10);

let bench: Bench;

beforeAll(async () => {
  bench = await startBench();
});

afterAll(async () => {
  await bench?.stop();
});

// Notes, on the page's clock, when the page marks each moment: the page's
// command client is wrapped as the testing hooks are installed, before the
// page re-opens its vault.
function recordMarks() {
  const marks: Record<string, number> = {};
  let hooks: unknown;
  Object.defineProperty(window, "velmoTestingMarks", { value: marks });
  Object.defineProperty(window, "velmoTesting", {
    configurable: true,
    get: () => hooks,
    set: (value: { backend: { timing: { mark: (label: string) => Promise<unknown> } } }) => {
      const timing = value.backend.timing;
      const mark = timing.mark.bind(timing);
      timing.mark = (label) => {
        marks[label] = performance.now();
        return mark(label);
      };
      hooks = value;
    },
  });
}

it("start → note list loaded", async () => {
  const vault = benchVault(bench.host.home, 10_000);
  const page = await bench.page();
  await page.addInitScript(recordMarks);
  await page.goto(bench.host.url);
  await page.evaluate((path) => localStorage.setItem("lastVaultPath", path), vault);
  const loaded: number[] = [];
  const listing: number[] = [];
  for (let run = 0; run < kRuns; run++) {
    await page.reload();
    await page.waitForSelector(".page__count");
    await page.waitForFunction(() => !document.querySelector(".page__count")?.textContent?.startsWith("0 "));
    loaded.push(await page.evaluate(() => performance.now()));
    await page.waitForFunction(() => "note list loaded" in (window as unknown as { velmoTestingMarks: object }).velmoTestingMarks);
    listing.push(
      await page.evaluate(() => {
        const marks = (window as unknown as { velmoTestingMarks: Record<string, number> }).velmoTestingMarks;
        return marks["note list loaded"] - marks["vault opened"];
      }),
    );
  }
  report("start → note list loaded (page clock)", loaded);
  report('"vault opened" → "note list loaded"', listing);
});
