// The editor on a 1 MB note: how long a typed character takes to reach
// the screen, and whether opening the note blocks the page. Each of 200
// characters is timed from its key event to the first moment after the
// frame that shows it (a requestAnimationFrame probe, then a message
// posted from it, which runs after the frame is painted). Opening is
// watched with the Long Tasks API.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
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
  }, note.length - 1);
  const openMs = Date.now() - opened;
  await page.waitForTimeout(2000);  // let background parsing run
  const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
  report("open 1 MB note: long tasks (ms each)", longTasks.length ? longTasks : [0]);
  console.log(`open 1 MB note: ${longTasks.length} long tasks, longest ${Math.max(0, ...longTasks).toFixed(1)} ms, ` +
    `shown after ${openMs} ms`);

  // The cursor in the middle of the note, the view scrolled there.
  await page.evaluate(() => {
    const view = (document.querySelector(".velmo-editor") as HTMLElement & {
      velmoView: { state: { doc: { length: number } }; dispatch(spec: object): void; focus(): void };
    }).velmoView;
    const middle = Math.floor(view.state.doc.length / 2);
    view.focus();
    view.dispatch({ selection: { anchor: middle }, scrollIntoView: true });
    const win = window as unknown as { keySamples: number[] };
    win.keySamples = [];
    const channel = new MessageChannel();
    let pending: number[] = [];
    channel.port1.onmessage = () => {
      const now = performance.now();
      for (const start of pending) win.keySamples.push(now - start);
      pending = [];
    };
    document.addEventListener("keydown", (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => {
        pending.push(start);
        channel.port2.postMessage(null);
      });
    }, { capture: true });
  });
  await page.waitForTimeout(500);
  const text = "the quick brown fox jumps over the lazy dog ".repeat(Math.ceil(kChars / 44)).slice(0, kChars);
  for (const char of text) {
    await page.keyboard.type(char);
    await page.waitForTimeout(20);
  }
  await page.waitForTimeout(300);
  const samples = await page.evaluate(() => (window as unknown as { keySamples: number[] }).keySamples);
  report(`keystroke → paint, 1 MB note (${samples.length} chars)`, samples);
});
