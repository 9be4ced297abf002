// How long the main window takes from a start with a stored vault to its
// note list: the page re-opens the vault (open_vault) and lists every
// folder. VELMO_BENCH_VAULT names a vault made by the corpus builder;
// without it a vault of VELMO_BENCH_NOTES generated notes (default 10,000)
// is written under the host's home.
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

it("start → note list loaded", async () => {
  const vault = benchVault(bench.host.home, 10_000);
  const page = await bench.page();
  await page.goto(bench.host.url);
  await page.evaluate((path) => localStorage.setItem("lastVaultPath", path), vault);
  const samples: number[] = [];
  for (let run = 0; run < kRuns; run++) {
    await page.reload();
    await page.waitForSelector(".page__count");
    await page.waitForFunction(() => !document.querySelector(".page__count")?.textContent?.startsWith("0 "));
    samples.push(await page.evaluate(() => performance.now()));
  }
  report("start → note list loaded (page clock)", samples);
});
