// The search palette over the main window against the real back end and
// its index: opening it, finding a note by a word, an Enter that waits
// for the fresh answer, commands, copying a link, and the filter chips in
// both themes.
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { TestingHooks } from "../src/shell/testing";
import { launchChromium } from "./browser";
import { startTestHost, type TestHost } from "./host";
import { decodePng, distinctColours } from "./png";
import { makeVault, type TestVault } from "./vault";

const kPatienceMs = 60_000;
const kViewport = { width: 1000, height: 700 };

let host: TestHost;
let browser: Browser;
let context: BrowserContext;
let vault: TestVault;
let page: Page;
const problems: string[] = [];

type Testing = { velmoTesting: TestingHooks };

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchChromium();
  vault = makeVault(host.home);
  // Two notes named alike, so a link to one needs its folder.
  mkdirSync(join(vault.root, "Reading"), { recursive: true });
  writeFileSync(join(vault.root, "Projects", "Plan.md"),
    "---\ntags: [work]\n---\n# Plan\n\nThe quokka roadmap for the year.\n\n- [ ] feed the quokka\n");
  writeFileSync(join(vault.root, "Reading", "Plan.md"), "# Plan\n\nA reading plan, no marsupials.\n");
  context = await browser.newContext({ viewport: kViewport });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
  page = await context.newPage();
  page.setDefaultTimeout(kPatienceMs);
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(host.url);
  await page.evaluate((path) => localStorage.setItem("lastVaultPath", path), vault.root);
  await page.reload();
  await page.waitForSelector(".workspace");
  // The index has committed every note once a word of the last one is found.
  const found = () => page.evaluate(async () => {
    const { backend } = (window as unknown as Testing).velmoTesting;
    return (await backend.search.notes("quokka")).hits.length > 0;
  });
  const until = Date.now() + kPatienceMs;
  while (!(await found())) {
    if (Date.now() > until) throw new Error("the index never found the last note");
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function screenshot(name: string): Promise<void> {
  const png = await page.screenshot();
  const folder = process.env.VELMO_E2E_OUTPUT ?? join(host.home, "screenshots");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, name), png);
  const pixels = decodePng(png);
  expect([pixels.width, pixels.height]).toEqual([kViewport.width, kViewport.height]);
  expect(distinctColours(pixels)).toBeGreaterThan(20);
}

async function openPalette(): Promise<void> {
  await page.keyboard.press("Control+k");
  await page.waitForSelector(".palette-input:focus");
}

async function closePalette(): Promise<void> {
  await page.keyboard.press("Escape");
  await page.waitForSelector(".palette-overlay", { state: "detached" });
}

// Waits for the footer's count to read `count`; a palette that never gets
// there fails with what it shows instead.
async function waitForCount(count: string): Promise<void> {
  try {
    await page.waitForFunction((c) => document.querySelector(".palette-count")?.textContent === c,
      count, { timeout: 20_000 });
  } catch {
    throw new Error(`the palette shows ${await page.textContent(".palette")} instead of ${count}`);
  }
}

const titles = () => page.locator(".palette-item .pal-title").allTextContents();

describe("the search palette", () => {
  // A test that failed with the palette open leaves none behind.
  afterEach(async () => {
    if (await page.locator(".palette-overlay").count()) await closePalette();
  });

  it("opens on Ctrl+K with the newest notes and finds a note by a word, marked", async () => {
    const listed = Number((await page.textContent(".page__count"))?.split(" ")[0]);
    await openPalette();
    expect(await page.textContent(".palette-heading")).toBe("Recent");
    expect((await titles()).length).toBe(Math.min(10, listed));
    await page.keyboard.type("quokka");
    await waitForCount("1 result");
    expect(await titles()).toEqual(["Plan"]);
    expect(await page.textContent(".pal-location")).toContain("Projects");
    const marks = await page.locator(".palette-mark").allTextContents();
    expect(marks.length).toBeGreaterThan(0);
    expect(marks.every((mark) => mark.toLowerCase() === "quokka")).toBe(true);
    await screenshot("palette-results-light.png");

    // Ctrl+L copies a link that tells the two notes named Plan apart.
    await page.keyboard.press("Control+l");
    await page.waitForSelector(".toast__message >> text=Copied a link to the note");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("[[Projects/Plan]]");
    await closePalette();
  });

  it("opens the top note of the answer an Enter waited for", async () => {
    await openPalette();
    await page.keyboard.type("Text");
    await page.waitForFunction(() => document.querySelectorAll(".palette-mark").length > 0);
    // Every search now takes 300 ms more; Enter comes before the answer.
    await page.route("**/invoke/search_notes", async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 300));
      await route.continue();
    });
    await page.fill(".palette-input", "quokka");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".palette-overlay", { state: "detached" });
    await page.waitForSelector(".tab.active >> text=Plan");
    await page.waitForFunction(() => {
      const wrapper = document.querySelector(".tab-pane:not(.tab-pane--inactive) .velmo-editor") as
        (HTMLElement & { velmoView?: { state: { doc: { toString(): string } } } }) | null;
      return wrapper?.velmoView?.state.doc.toString().includes("quokka roadmap") === true;
    });
    await page.unroute("**/invoke/search_notes");
  });

  it("runs New note from its commands", async () => {
    const inbox = join(vault.root, "Inbox");
    const before = readdirSync(inbox).length;
    const tabs = await page.locator(".tab").count();
    await openPalette();
    await page.keyboard.type(">new");
    expect(await titles()).toEqual(["New note", "New folder"]);
    expect(await page.textContent(".palette-key-hints")).toContain("2 commands");
    await page.keyboard.press("Enter");
    await page.waitForFunction((n) => document.querySelectorAll(".tab").length === n + 1, tabs);
    expect(readdirSync(inbox).length).toBe(before + 1);
  });

  it("shows filter chips from the query in both themes", async () => {
    // "velmo:search" opens the palette with its text.
    await page.evaluate(() =>
      (window as unknown as Testing).velmoTesting.dispatchUiEvent("velmo:search", "#wo"));
    await page.waitForSelector(".palette-input:focus");
    await page.waitForSelector(".palette-tag >> text=#work");
    await screenshot("palette-tag-completion-light.png");
    await page.keyboard.press("Enter");
    expect(await page.inputValue(".palette-input")).toBe("#work ");
    await page.keyboard.type("path:Projects since:this year quokka");
    await waitForCount("1 result");
    expect(await page.locator(".palette-chip").allTextContents()).toEqual([
      "#work×", "in Projects×", "Since this year×",
    ]);
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
      await screenshot(`palette-chips-${scheme}.png`);
    }
    await page.click("button[aria-label='Remove #work']");
    expect(await page.inputValue(".palette-input")).toBe("path:Projects since:this year quokka");
    await page.waitForSelector(".palette-input:focus");
    await closePalette();
    expect(problems).toEqual([]);
  });
});
