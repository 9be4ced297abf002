// The browser benchmarks' harness: the loopback test host with the real
// back end and Debian's Chromium, as the browser tests start them, and a
// report of each figure's median and 99th percentile. Run by hand
// (README.md beside this file), never by ctest.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { launchChromium } from "../../frontend/e2e/browser";
import { startTestHost, type TestHost } from "../../frontend/e2e/host";

export interface Bench {
  host: TestHost;
  browser: Browser;
  page(): Promise<Page>;
  stop(): Promise<void>;
}

export async function startBench(): Promise<Bench> {
  const host = await startTestHost();
  const browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  return {
    host,
    browser,
    page: async () => {
      const page = await context.newPage();
      page.setDefaultTimeout(600_000);
      return page;
    },
    stop: async () => {
      await browser.close();
      await host.stop();
    },
  };
}

// The value below which `fraction` of the sorted samples lie.
export function percentile(samples: readonly number[], fraction: number): number {
  if (samples.length === 0) return Number.NaN;
  const sorted = [...samples].sort((a, b) => a - b);
  const rank = Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1);
  return sorted[Math.max(0, rank)];
}

// One line a figure: its name, the sample count, median and p99 in ms.
export function report(name: string, samples: readonly number[]): string {
  const line =
    `${name.padEnd(44)} n=${String(samples.length).padStart(4)}  ` +
    `p50 ${percentile(samples, 0.5).toFixed(1).padStart(8)} ms  ` +
    `p99 ${percentile(samples, 0.99).toFixed(1).padStart(8)} ms`;
  console.log(line);
  return line;
}

// A vault of `notes` short notes under `root`, spread over 40 folders of
// 7 subfolders each, for runs without VELMO_BENCH_VAULT.
export function generatedVault(root: string, notes: number): string {
  const vault = join(root, "bench-vault");
  for (let i = 0; i < notes; i++) {
    const folder = join(vault, `Folder ${i % 40}`, `Sub ${i % 7}`);
    if (i < 280) mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `Note ${i}.md`), `# Note ${i}\n\nSome words for note ${i}.\n`);
  }
  return vault;
}

// The vault a browser benchmark reads: VELMO_BENCH_VAULT when set (outside
// the refused places, so not under /tmp or /dev/shm), else `notes` notes
// (VELMO_BENCH_NOTES overrides) under `root`: written by the corpus builder
// VELMO_BENCH_MAKE_VAULT (seed 1) when that is set, else generated here.
export function benchVault(root: string, notes: number): string {
  if (process.env.VELMO_BENCH_VAULT) return process.env.VELMO_BENCH_VAULT;
  const count = Number(process.env.VELMO_BENCH_NOTES ?? notes);
  const builder = process.env.VELMO_BENCH_MAKE_VAULT;
  if (!builder) return generatedVault(root, count);
  const vault = join(root, "bench-vault");
  execFileSync(builder, ["--notes", String(count), "--seed", "1", vault], { stdio: "inherit" });
  return vault;
}
