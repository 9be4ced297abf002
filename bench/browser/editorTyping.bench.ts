// The editor on a 1 MB note: how long a typed character takes to reach
// the screen, and whether opening the note blocks the page. Each of 200
// characters is timed from its key event to the first moment after the
// frame that shows it (a requestAnimationFrame probe, then a message
// posted from it, which runs after the frame is painted). Opening is
// watched with the Long Tasks API.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, it } from "vitest";
import { report, startBench, type Bench } from "./harness";

const kChars = Number(process.env.VELMO_BENCH_CHARS ?? 200);

let bench: Bench;

beforeAll(async () => {
  bench = await startBench();
});

afterAll(async () => {
  await bench?.stop();
});

// About 1 MB of Markdown of the usual kinds: headings, paragraphs, lists,
// tasks, quotes, links and code blocks.
function megabyteNote(): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < 1_000_000; i++) {
    const block =
      `## Section ${i}\n\n` +
      `Paragraph ${i} with **bold**, *emphasis*, \`code\` and a [link](https://example.com/${i}). ` +
      "It runs on for a while so that lines wrap in the editor's column like real prose does.\n\n" +
      `- item ${i}.1\n- item ${i}.2\n  - nested ${i}\n- [ ] task ${i}\n\n` +
      `> a quote in section ${i}\n\n` +
      (i % 10 === 0 ? "```js\nfunction f" + i + "(x) {\n  return x * " + i + ";\n}\n```\n\n" : "");
    parts.push(block);
    size += block.length;
  }
  return parts.join("");
}

it("keystroke → paint on a 1 MB note; long tasks while it opens", async () => {
  const vault = join(bench.host.home, "bench-editor");
  mkdirSync(vault, { recursive: true });
  const note = megabyteNote();
  writeFileSync(join(vault, "Big.md"), note);
  const page = await bench.page();
  await page.goto(bench.host.url);
  await page.evaluate((path) => localStorage.setItem("lastVaultPath", path), vault);
  await page.reload();
  await page.waitForSelector(".workspace");

  await page.evaluate(() => {
    const win = window as unknown as { longTasks: number[] };
    win.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) win.longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
  });
  const opened = Date.now();
  await page.evaluate(() =>
    (window as unknown as { velmoTesting: { backend: { find: { openNote(c: object): Promise<null> } } } })
      .velmoTesting.backend.find.openNote({ path: "Big.md", line: null, lineText: null, newTab: true }));
  await page.waitForFunction((length) => {
    const wrapper = document.querySelector(".velmo-editor") as
      (HTMLElement & { velmoView?: { state: { doc: { length: number } } } }) | null;
    return wrapper?.velmoView?.state.doc.length === length;
  }, note.length, { timeout: 120_000 });
  const openMs = Date.now() - opened;
  await page.waitForTimeout(2000);  // let background parsing run
  const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
  report("open 1 MB note: long tasks (ms each)", longTasks.length ? longTasks : [0]);
  console.log(`open 1 MB note: ${longTasks.length} long tasks, longest ${Math.max(0, ...longTasks).toFixed(1)} ms, ` +
    `shown after ${openMs} ms`);

  report(`keystroke → paint, 1 MB note (${kChars} chars)`, await typingSamples(page));
  // The same typing in a short note gives the machine's floor for the figure.
  writeFileSync(join(vault, "Short.md"), "# Short\n\nA few words.\n");
  await page.evaluate(() =>
    (window as unknown as { velmoTesting: { backend: { find: { openNote(c: object): Promise<null> } } } })
      .velmoTesting.backend.find.openNote({ path: "Short.md", line: null, lineText: null, newTab: true }));
  await page.waitForSelector(".tab.active >> text=Short");
  await page.waitForTimeout(500);
  report(`keystroke → paint, short note (${kChars} chars)`, await typingSamples(page));
});

// Types `kChars` characters in the middle of the active tab's note and
// answers each one's time from key event to after the frame showing it.
async function typingSamples(page: Page): Promise<number[]> {
  await page.evaluate(() => {
    const view = (document.querySelector(".tab-pane:not(.tab-pane--inactive) .velmo-editor") as HTMLElement & {
      velmoView: { state: { doc: { length: number } }; dispatch(transaction: object): void; focus(): void };
    }).velmoView;
    view.focus();
    view.dispatch({ selection: { anchor: Math.floor(view.state.doc.length / 2) }, scrollIntoView: true });
    const win = window as unknown as { keySamples: number[]; stopProbe?: () => void };
    win.stopProbe?.();
    win.keySamples = [];
    const channel = new MessageChannel();
    let pending: number[] = [];
    channel.port1.onmessage = () => {
      const now = performance.now();
      for (const start of pending) win.keySamples.push(now - start);
      pending = [];
    };
    const probe = (event: KeyboardEvent) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => {
        pending.push(start);
        channel.port2.postMessage(null);
      });
    };
    document.addEventListener("keydown", probe, { capture: true });
    win.stopProbe = () => document.removeEventListener("keydown", probe, { capture: true });
  });
  await page.waitForTimeout(500);
  const text = "the quick brown fox jumps over the lazy dog ".repeat(Math.ceil(kChars / 44)).slice(0, kChars);
  for (const char of text) {
    await page.keyboard.type(char);
    await page.waitForTimeout(20);
  }
  await page.waitForTimeout(300);
  return page.evaluate(() => (window as unknown as { keySamples: number[] }).keySamples);
}

