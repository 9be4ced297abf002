// The note editor in the main window against the real back end: what a
// person sees and types, the place each note keeps, reveals, and code
// highlighted by languages fetched when first needed.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestingHooks } from "../src/shell/testing";
import { launchChromium } from "./browser";
import { startTestHost, type TestHost } from "./host";
import { decodePng, distinctColours } from "./png";

let host: TestHost;
let browser: Browser;
let page: Page;
const problems: string[] = [];
const scripts: string[] = [];  // every script the page fetched, in order

// Notes, each showing one thing. Long has numbered lines to scroll and
// reveal; Big is large enough that its reading is still under way when a
// reveal for it arrives.
const numbered = (count: number, word: string) =>
  Array.from({ length: count }, (_, i) => `${word} line ${i} of the note, long enough to wrap a little`).join("\n");
const kNotes: Record<string, string> = {
  "Double.md": "---\ntitle: Double\n---\n\n---\ntags: [x]\n---\n# Double header\n\nBody text.\n",
  "Kept.md": "---\ntitle: Kept\n---\n---\nauthor: me\n---\nKept body\n",
  "Long.md": "---\ntags: [long]\n---\n" + numbered(300, "long") + "\n",
  "Other.md": "# Other\n\nSomething else entirely.\n",
  "Code.md": "# Code\n\n```python\ndef greet(name):\n    return 'hi ' + name  # say hi\n```\n\n`inline` code\n",
  "Big.md": numbered(12_000, "big") + "\nthe revealed marker\n" + numbered(8_000, "tail") + "\n",
};

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchChromium();
  const vault = join(host.home, "Vault");
  mkdirSync(join(vault, "Inbox"), { recursive: true });
  for (const [name, text] of Object.entries(kNotes)) writeFileSync(join(vault, name), text);
  const context = await browser.newContext({ viewport: { width: 1000, height: 640 } });
  page = await context.newPage();
  page.setDefaultTimeout(60_000);
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("request", (request) => {
    if (request.resourceType() === "script") scripts.push(request.url());
  });
  await page.goto(host.url);
  await page.evaluate((path) => localStorage.setItem("lastVaultPath", path), vault);
  await page.reload();
  await page.waitForSelector(".workspace");
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

type Hooks = { velmoTesting: TestingHooks };

function open(path: string, newTab: boolean, line: number | null = null, lineText: string | null = null) {
  return page.evaluate(
    (choice) => (window as unknown as Hooks).velmoTesting.backend.find.openNote(choice),
    { path, newTab, line, lineText },
  );
}

// What the active tab's editor holds.
function active() {
  return page.evaluate(() => {
    const wrapper = document.querySelector(".tab-pane:not(.tab-pane--inactive) .velmo-editor") as
      (HTMLElement & { velmoView?: import("@codemirror/view").EditorView }) | null;
    const view = wrapper?.velmoView;
    if (!view) return null;
    return {
      text: view.state.doc.toString(),
      head: view.state.selection.main.head,
      scrollTop: view.scrollDOM.scrollTop,
    };
  });
}

async function waitForText(startsWith: string) {
  await page.waitForFunction((start) => {
    const wrapper = document.querySelector(".tab-pane:not(.tab-pane--inactive) .velmo-editor") as
      (HTMLElement & { velmoView?: { state: { doc: { toString(): string } } } }) | null;
    return wrapper?.velmoView?.state.doc.toString().startsWith(start) === true;
  }, startsWith);
}

async function waitForFocus() {
  await page.waitForFunction(() => {
    const wrapper = document.querySelector(".tab-pane:not(.tab-pane--inactive) .velmo-editor") as
      (HTMLElement & { velmoView?: { hasFocus: boolean } }) | null;
    return wrapper?.velmoView?.hasFocus === true;
  });
}

async function screenshot(name: string) {
  const png = await page.screenshot();
  const folder = process.env.VELMO_E2E_OUTPUT ?? join(host.home, "screenshots");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, name), png);
  expect(distinctColours(decodePng(png))).toBeGreaterThan(20);
}

describe("the note editor", () => {
  it("never shows frontmatter, and takes typing, lists, brackets and selection", async () => {
    await open("Double.md", false);
    await waitForText("# Double header");
    expect((await active())!.text).toBe("# Double header\n\nBody text.");
    await waitForFocus();
    await open("Kept.md", true);
    await waitForText("---\nauthor: me");

    // Back to the first tab: its editor takes the focus again.
    await open("Double.md", false);
    await waitForText("# Double");
    await waitForFocus();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\n- first");
    await page.keyboard.press("Enter");
    await page.keyboard.type("second (paren");
    expect((await active())!.text).toBe("# Double header\n\nBody text.\n- first\n- second (paren)");
    await page.keyboard.press("Shift+Home");
    await page.waitForSelector(".tab-pane:not(.tab-pane--inactive) .cm-selectionBackground");
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
      await screenshot(`editor-typing-${scheme}.png`);
    }
    await page.emulateMedia({ colorScheme: "light" });
    // The editor's pop-up container in the page body covers nothing.
    expect(await page.evaluate(() => {
      const back = document.querySelector("button[aria-label=Back]")!.getBoundingClientRect();
      return document.elementFromPoint(back.x + back.width / 2, back.y + back.height / 2)?.getAttribute("aria-label");
    })).toBe("Back");
  });

  it("brings A back at its cursor and scroll after B, and undo in A never brings back B", async () => {
    await open("Long.md", false);
    await waitForText("long line 0");
    await page.evaluate(() => {
      const view = (document.querySelector(".tab-pane:not(.tab-pane--inactive) .velmo-editor") as
        HTMLElement & { velmoView: import("@codemirror/view").EditorView }).velmoView;
      view.dispatch({ selection: { anchor: 120 }, userEvent: "select" });
      view.scrollDOM.scrollTop = 1500;
    });
    // The editor settles the offset to its line heights.
    await page.waitForFunction(() => document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-scroller")!.scrollTop > 1000);
    await page.waitForTimeout(200);
    const scrolled = (await active())!.scrollTop;
    await open("Other.md", false);
    await waitForText("# Other");
    await waitForFocus();
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("Delete");
    await page.keyboard.type("typed in B ");
    await open("Long.md", false);
    await waitForText("long line 0");
    await page.waitForFunction((top) => Math.abs(
      document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-scroller")!.scrollTop - top) <= 2, scrolled);
    const back = (await active())!;
    expect(back.head).toBe(120);
    expect(back.text).toBe(numbered(300, "long"));
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+z");
    expect((await active())!.text).toBe(numbered(300, "long"));
  });

  it("lands a reveal that arrived before its note's text", async () => {
    // Big's reading is held until the reveal for it is in its tab.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/invoke/read_note*", async (route) => {
      await held;
      await route.continue();
    });
    await page.evaluate(() => {
      const win = window as unknown as Hooks & { lengthAtReveal?: number };
      win.velmoTesting.listenShellEvent<{ line: number | null }>("velmo:find-open", ({ payload }) => {
        if (payload.line === null) return;
        const wrapper = document.querySelector(".tab-pane:not(.tab-pane--inactive) .velmo-editor") as
          HTMLElement & { velmoView: import("@codemirror/view").EditorView };
        win.lengthAtReveal = wrapper.velmoView.state.doc.length;
      });
    });
    await open("Big.md", true);
    await page.waitForSelector(".tab.active >> text=Big");
    await open("Big.md", false, 12_000, "revealed marker");
    await page.waitForFunction(() => "lengthAtReveal" in window);
    release();
    await waitForText("big line 0");
    await page.unroute("**/invoke/read_note*");
    const revealedEnd = numbered(12_000, "big").length + "\nthe revealed marker".length;
    await page.waitForFunction((end) => {
      const wrapper = document.querySelector(".tab-pane:not(.tab-pane--inactive) .velmo-editor") as
        HTMLElement & { velmoView: import("@codemirror/view").EditorView };
      return wrapper.velmoView.state.selection.main.head === end;
    }, revealedEnd);
    expect(await page.evaluate(() => (window as { lengthAtReveal?: number }).lengthAtReveal)).toBe(0);
    // The line sits in the middle of the page.
    const place = await page.evaluate(() => {
      const line = [...document.querySelectorAll(".tab-pane:not(.tab-pane--inactive) .cm-line")]
        .find((l) => l.textContent === "the revealed marker")!.getBoundingClientRect();
      const scroller = document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-scroller")!
        .getBoundingClientRect();
      return (line.top + line.bottom) / 2 - (scroller.top + scroller.bottom) / 2;
    });
    expect(Math.abs(place)).toBeLessThan(40);
  });

  it("highlights a fenced block in a language fetched once, and keeps spelling off code", async () => {
    const before = scripts.length;
    await open("Code.md", true);
    await waitForText("# Code");
    await page.waitForSelector(".tab-pane:not(.tab-pane--inactive) .cm-tok-keyword");
    const keywords = await page.locator(".tab-pane:not(.tab-pane--inactive) .cm-tok-keyword").allTextContents();
    expect(keywords).toContain("def");
    expect(await page.locator(".tab-pane:not(.tab-pane--inactive) .cm-tok-comment").allTextContents())
      .toContain("# say hi");
    const fetched = scripts.slice(before);
    expect(fetched.length).toBeGreaterThan(0);
    // A second note in that language fetches nothing more.
    writeFileSync(join(host.home, "Vault", "Code2.md"), "```py\nimport os\n```\n");
    await open("Code2.md", true);
    await waitForText("```py");
    await page.waitForSelector(".tab-pane:not(.tab-pane--inactive) .cm-tok-keyword");
    expect(scripts.slice(before)).toEqual(fetched);
    expect(new Set(fetched).size).toBe(fetched.length);

    await open("Code.md", false);
    await page.waitForSelector(".tab-pane:not(.tab-pane--inactive) .cm-tok-keyword");
    const spelling = () => page.evaluate(() => {
      const content = document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-content")!;
      const lines = [...content.querySelectorAll(".cm-line")];
      return {
        text: content.getAttribute("spellcheck"),
        code: lines.filter((l) => l.getAttribute("spellcheck") === "false").map((l) => l.textContent),
        span: content.querySelector("[spellcheck=false]:not(.cm-line)")?.textContent ?? null,
      };
    });
    expect(await spelling()).toEqual({
      text: "true",
      code: ["```python", "def greet(name):", "    return 'hi ' + name  # say hi", "```"],
      span: "`inline`",
    });
    await page.evaluate(() => {
      localStorage.setItem("velmo.editor.spellcheck", "false");
      (window as unknown as Hooks).velmoTesting.dispatchUiEvent("velmo:editor-prefs-changed");
    });
    expect((await spelling()).text).toBe("false");
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
      await screenshot(`editor-code-${scheme}.png`);
    }
    expect(problems).toEqual([]);
  });
});
