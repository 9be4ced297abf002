// The main window's tabs against the real back end: notes opened from the
// find panel's path, dragged, closed and revisited through the history,
// each tab dotted with its folder's colour, and the title bar's window
// buttons reaching the window.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestingHooks } from "../src/shell/testing";
import { launchChromium } from "./browser";
import { recorded, startTestHost, type TestHost } from "./host";
import { decodePng, distinctColours } from "./png";
import { makeVault, type TestVault } from "./vault";

const kPatienceMs = 120_000;
const kCustom = "#12ab34";

let host: TestHost;
let browser: Browser;
let context: BrowserContext;
let vault: TestVault;
let page: Page;
const problems: string[] = [];

type Hooks = { velmoTesting: TestingHooks };

// Sixteen notes: 1 and 6 at the top level, 2 in Projects, 3 in
// Projects/Alpha, 4 in the Inbox, 5 in Reading, and so on in turn.
beforeAll(async () => {
  host = await startTestHost();
  browser = await launchChromium();
  vault = makeVault(host.home, { notes: 16 });
  context = await browser.newContext({ viewport: { width: 1000, height: 640 } });
  page = await context.newPage();
  page.setDefaultTimeout(kPatienceMs);
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    const text = message.text();
    if (message.type() === "error" && !text.startsWith("Failed to load resource")) problems.push(text);
  });
  await page.goto(host.url);
  await page.waitForSelector(".welcome__lockup");
  // Reading's colour is chosen while no page shows the vault; the page
  // reads it when it opens the vault at its next start.
  await page.evaluate(async ([root, colour]) => {
    const { backend } = (window as unknown as Hooks).velmoTesting;
    await backend.vault.open(root);
    await backend.folders.setColor("Reading", colour);
    await backend.vault.close();
    localStorage.setItem("lastVaultPath", root);
  }, [vault.root, kCustom]);
  await page.reload();
  await page.waitForSelector(".workspace");
  // Every change of the page is checked before it can be painted: the text
  // shown belongs to the active tab's note.
  await page.evaluate(() => {
    const seen = window as unknown as { mismatches: string[] };
    seen.mismatches = [];
    new MutationObserver(() => {
      const tab = document.querySelector(".tab.active")?.getAttribute("title")?.match(/Note (\d+)\.md$/);
      const text = document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-line")?.textContent
        ?.match(/^# Note (\d+)$/);
      if (tab && text && tab[1] !== text[1]) seen.mismatches.push(`tab ${tab[1]} showed ${text[1]}`);
    }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

// Opens `path` as a note chosen in the find panel: the back end tells the
// main window, which opens it.
async function findOpen(path: string, newTab: boolean): Promise<void> {
  await page.evaluate(([p, n]) =>
    (window as unknown as Hooks).velmoTesting.backend.find.openNote(
      { path: p as string, line: null, lineText: null, newTab: n as boolean }), [path, newTab]);
}

const labels = () => page.locator(".tab-label").allTextContents();
const active = () => page.locator(".tab.active .tab-label").textContent();

async function waitForTabs(expected: string[], activeLabel: string): Promise<void> {
  await expect.poll(labels, { timeout: kPatienceMs }).toEqual(expected);
  await expect.poll(active, { timeout: kPatienceMs }).toBe(activeLabel);
  await page.waitForFunction((label) =>
    document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-line")?.textContent === `# Note ${label.slice(5)}`,
    activeLabel);
}

// Each tab's dot as painted, beside the colour that the variable of the
// colour id expected for its folder paints.
async function dotColours(expected: Record<string, string>) {
  return page.evaluate((wanted) => {
    const probe = document.createElement("span");
    document.body.appendChild(probe);
    const out: Record<string, [string, string]> = {};
    for (const tab of document.querySelectorAll(".tab")) {
      const label = tab.querySelector(".tab-label")!.textContent!;
      probe.style.background = wanted[label];
      out[label] = [
        getComputedStyle(tab.querySelector(".tab-dot")!).backgroundColor,
        getComputedStyle(probe).backgroundColor,
      ];
    }
    probe.remove();
    return out;
  }, expected);
}

// The natural width the strip measured for the tab labelled `label`.
const naturalWidthOf = (label: string) =>
  page.evaluate((l) => [...document.querySelectorAll<HTMLElement>(".tab-slot")]
    .find((slot) => slot.querySelector(".tab-label")?.textContent === l)
    ?.style.getPropertyValue("--tab-natural"), label);
let alone: string | undefined;

async function screenshotOf(target: Page | ReturnType<Page["locator"]>, name: string) {
  const png = await target.screenshot();
  const folder = process.env.VELMO_E2E_OUTPUT ?? join(host.home, "screenshots");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, name), png);
  return decodePng(png);
}

describe("tabs", () => {
  it("opens, drags, closes and revisits notes, each tab in its folder's colour", async () => {
    expect(await page.isDisabled("button[aria-label=Back]")).toBe(true);
    const five = vault.notes.slice(0, 5);
    await findOpen(five[0], true);
    await waitForTabs(["Note 1"], "Note 1");
    alone = await naturalWidthOf("Note 1");
    for (const note of five.slice(1)) await findOpen(note, true);
    await waitForTabs(["Note 1", "Note 2", "Note 3", "Note 4", "Note 5"], "Note 5");
    // Opening a note already shown selects its tab, in either mode.
    await findOpen(five[1], false);
    await waitForTabs(["Note 1", "Note 2", "Note 3", "Note 4", "Note 5"], "Note 2");
    await findOpen(five[4], true);
    await waitForTabs(["Note 1", "Note 2", "Note 3", "Note 4", "Note 5"], "Note 5");

    const expected = {
      "Note 1": "var(--folder-neutral)",  // the top level
      "Note 2": "var(--fc-clear-red)",    // Projects: the first of the default order
      "Note 3": "var(--fc-deep-red)",     // Projects/Alpha echoes its parent's hue
      "Note 4": "var(--fc-muted-blue)",   // the Inbox's own
      "Note 5": `var(--fc-x-${kCustom.slice(1)})`,
    };
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
      const dots = await dotColours(expected);
      for (const [label, [painted, wanted]] of Object.entries(dots)) {
        expect(painted, `${label} in ${scheme}`).toBe(wanted);
      }
      expect(new Set(Object.values(dots).map(([painted]) => painted)).size).toBe(5);
      const bar = await screenshotOf(page.locator(".titlebar"), `titlebar-${scheme}.png`);
      expect(distinctColours(bar)).toBeGreaterThan(20);
      await screenshotOf(page, `tabs-${scheme}.png`);
    }
    await page.emulateMedia({ colorScheme: "light" });
    expect(await page.evaluate(() =>
      document.getElementById("folder-custom-colors")?.textContent?.match(/--fc-x-12ab34:/g)?.length))
      .toBe(2);

    // The second tab dragged onto the right half of the last one goes to
    // the end; the bar shows where it will land while the drag lasts.
    const tabs = page.locator(".tab");
    const from = (await tabs.nth(1).boundingBox())!;
    const onto = (await tabs.nth(4).boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(onto.x + onto.width * 0.6, onto.y + onto.height / 2, { steps: 4 });
    await page.mouse.move(onto.x + onto.width * 0.8, onto.y + onto.height / 2, { steps: 2 });
    await page.waitForSelector(".tab-drop-indicator--end");
    await page.waitForSelector(".tab.dragging");
    await page.mouse.up();
    await waitForTabs(["Note 1", "Note 3", "Note 4", "Note 5", "Note 2"], "Note 5");
    expect(await page.locator(".tab-drop-indicator, .tab.dragging").count()).toBe(0);

    // A middle click closes a tab that is not the active one.
    await tabs.nth(2).click({ button: "middle" });
    await waitForTabs(["Note 1", "Note 3", "Note 5", "Note 2"], "Note 5");

    // The visits were 1 2 3 4 5 2 5. Back selects the tabs of 2 and 5; 4
    // has no tab any more, so the active tab shows it; Forward puts 5 back
    // there and walks to the end.
    await page.click("button[aria-label=Back]");
    await waitForTabs(["Note 1", "Note 3", "Note 5", "Note 2"], "Note 2");
    await page.click("button[aria-label=Back]");
    await waitForTabs(["Note 1", "Note 3", "Note 5", "Note 2"], "Note 5");
    await page.click("button[aria-label=Back]");
    await waitForTabs(["Note 1", "Note 3", "Note 4", "Note 2"], "Note 4");
    await page.click("button[aria-label=Forward]");
    await waitForTabs(["Note 1", "Note 3", "Note 5", "Note 2"], "Note 5");
    await page.click("button[aria-label=Forward]");
    await page.click("button[aria-label=Forward]");
    await waitForTabs(["Note 1", "Note 3", "Note 5", "Note 2"], "Note 5");
    expect(await page.isDisabled("button[aria-label=Forward]")).toBe(true);

    // The close button closes the active tab; its right neighbour follows.
    await page.hover(".tab.active");
    await page.click(".tab.active .tab-close");
    await waitForTabs(["Note 1", "Note 3", "Note 2"], "Note 2");

    // A note that cannot be read leaves no tab behind.
    await findOpen("Projects/Gone.md", true);
    await page.waitForSelector('.toast__message >> text="Note not found: Projects/Gone.md"');
    expect(await labels()).toEqual(["Note 1", "Note 3", "Note 2"]);
    expect(problems.filter((p) => !p.startsWith("Failed to open note:"))).toEqual([]);
    expect(await page.evaluate(() => (window as unknown as { mismatches: string[] }).mismatches)).toEqual([]);
  });

  it("scrolls a crowded strip with the wheel and brings the chosen tab into view", async () => {
    for (const note of vault.notes) await findOpen(note, true);
    await expect.poll(async () => (await labels()).length, { timeout: kPatienceMs }).toBe(16);
    await waitForTabs(await labels(), "Note 16");
    const strip = page.locator(".tabs");
    const shown = () => strip.evaluate((element) => {
      const slot = element.querySelector<HTMLElement>(".tab-slot.active")!;
      const s = element.getBoundingClientRect();
      const r = slot.getBoundingClientRect();
      return {
        whole: r.left >= s.left - 0.5 && r.right <= s.right + 0.5,
        start: element.hasAttribute("data-fade-start"),
        end: element.hasAttribute("data-fade-end"),
        scroll: element.scrollLeft,
      };
    });
    // Every change of the list measures again; a tab's width stays its own.
    expect(alone).toMatch(/^\d+px$/);
    expect(await naturalWidthOf("Note 1")).toBe(alone);
    // The last tab, just opened, shows whole at the strip's end.
    expect(await shown()).toMatchObject({ whole: true, start: true, end: false });
    await screenshotOf(page.locator(".titlebar"), "titlebar-crowded.png");

    const box = (await strip.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -10_000);
    await expect.poll(async () => (await shown()).scroll).toBe(0);
    expect(await shown()).toMatchObject({ whole: false, start: false, end: true });

    // A sideways wheel moves the strip once by its own amount.
    await page.mouse.wheel(120, 0);
    await expect.poll(async () => (await shown()).scroll).toBeGreaterThan(0);
    await page.waitForTimeout(400);
    expect((await shown()).scroll).toBe(120);

    // Choosing the note of a tab out of view scrolls just far enough to
    // show its tab whole at the strip's end.
    await findOpen(vault.notes[14], false);
    await expect.poll(active, { timeout: kPatienceMs }).toBe("Note 15");
    await expect.poll(async () => (await shown()).whole).toBe(true);
    const gap = await strip.evaluate((element) => {
      const slot = element.querySelector<HTMLElement>(".tab-slot.active")!;
      return element.getBoundingClientRect().right - slot.getBoundingClientRect().right;
    });
    expect(Math.abs(gap)).toBeLessThanOrEqual(1);
    expect(await shown()).toMatchObject({ start: true, end: true });
  });

  it("hands its window buttons to the window, not to a drag", async () => {
    const before = (await recorded(host)).length;
    await page.hover(".traffic-lights");
    for (const label of ["Minimize window", "Toggle maximize", "Close window"]) {
      await page.click(`.titlebar button[aria-label="${label}"]`);
    }
    await expect.poll(async () => (await recorded(host)).length - before).toBe(3);
    const calls = (await recorded(host)).slice(before);
    expect(calls.map((c) => `${c.service} ${c.operation} ${c.window}`)).toEqual([
      "window minimize main",
      "window toggle-maximize main",
      "window close main",
    ]);
    const icons = await screenshotOf(page.locator(".traffic-lights"), "window-buttons-hover.png");
    expect(distinctColours(icons)).toBeGreaterThan(8);
  });
});
