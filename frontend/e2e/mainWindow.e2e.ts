// The main window as a person first meets it, against the real back end:
// the welcome screen, creating a vault, re-opening it at the next start,
// a vault that vanished, folders that are refused or too broad, copies made
// by synchronisation services, and a theme change reaching the find panel.
import { existsSync, mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestingHooks } from "../src/shell/testing";
import { launchChromium } from "./browser";
import { queueDialogAnswers, recorded, startTestHost, type TestHost } from "./host";
import { decodePng, distinctColours } from "./png";

const kPatienceMs = 120_000;

let host: TestHost;
let browser: Browser;

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

// One browser context for the whole file: its local storage is the
// page's memory between starts, as the app's web view keeps it.
let context: Awaited<ReturnType<Browser["newContext"]>>;

async function openPage(colorScheme: "light" | "dark" = "light") {
  context ??= await browser.newContext({ viewport: { width: 1000, height: 640 } });
  await context.addInitScript(() => {
    // Records whether the restoring screen ever showed on this load.
    const seen = () => {
      if (document.querySelector(".welcome--restoring")) {
        (window as unknown as { sawRestoring: boolean }).sawRestoring = true;
      }
    };
    new MutationObserver(seen).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  page.setDefaultTimeout(kPatienceMs);
  await page.emulateMedia({ colorScheme });
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(host.url);
  return { page, problems };
}

async function screenshot(page: Page, name: string): Promise<void> {
  const png = await page.screenshot();
  const folder = process.env.VELMO_E2E_OUTPUT ?? join(host.home, "screenshots");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, name), png);
  const pixels = decodePng(png);
  expect([pixels.width, pixels.height]).toEqual([1000, 640]);
  expect(distinctColours(pixels)).toBeGreaterThan(20);
}

const toastTexts = (page: Page) => page.locator(".toast__message").allTextContents();

describe("the main window", () => {
  it("meets a first start with the welcome screen and no restoring phase", async () => {
    for (const scheme of ["light", "dark"] as const) {
      const { page, problems } = await openPage(scheme);
      await page.waitForSelector(".welcome__lockup");
      expect(await page.evaluate(() => "sawRestoring" in window)).toBe(false);
      expect(await page.getAttribute("html", "data-theme")).toBe(scheme);
      expect(await page.locator(".welcome__recent-label").count()).toBe(0);
      await screenshot(page, `welcome-${scheme}.png`);
      expect(problems).toEqual([]);
      await page.close();
    }
  });

  it("creates a vault in Documents, opens it, and re-opens it at the next start", async () => {
    const { page, problems } = await openPage();
    await page.click("text=Create a new vault");
    await page.waitForSelector(".workspace");
    const vault = join(host.home, "Documents", "Velmo");
    expect(existsSync(join(vault, "Inbox"))).toBe(true);
    expect(await page.textContent(".page__wordmark")).toBe("Velmo");
    await page.close();

    const again = await openPage();
    await again.page.waitForSelector(".workspace");
    expect(await again.page.evaluate(() => localStorage.getItem("lastVaultPath"))).toBe(vault);
    expect(problems.concat(again.problems)).toEqual([]);
    await again.page.close();
  });

  it("announces a conflicted copy once, after the watcher sees it", async () => {
    const { page } = await openPage();
    await page.waitForSelector(".workspace");
    const inbox = join(host.home, "Documents", "Velmo", "Inbox");
    writeFileSync(join(inbox, "Plan.md"), "# Plan\n");
    writeFileSync(join(inbox, "Plan (conflicted copy).md"), "# Plan, elsewhere\n");
    const text = 'Sync conflict: "Plan" has a second version from another device';
    await page.waitForFunction(
      (wanted) => [...document.querySelectorAll(".toast__message")].some((t) => t.textContent === wanted),
      text,
    );
    await screenshot(page, "workspace-sync-conflict.png");
    writeFileSync(join(inbox, "Other.md"), "# Other\n");
    await page.waitForFunction(() => document.querySelector(".page__count")?.textContent === "3 notes");
    expect((await toastTexts(page)).filter((t) => t === text)).toHaveLength(1);
    await page.close();
  });

  it("opens a note chosen in the find panel in a tab, and goes back", async () => {
    const { page, problems } = await openPage();
    await page.waitForSelector(".workspace");
    const open = (path: string) =>
      page.evaluate((p) =>
        (window as unknown as { velmoTesting: TestingHooks }).velmoTesting.backend.find.openNote({
          path: p,
          line: null,
          lineText: null,
          newTab: false,
        }), path);
    await open("Inbox/Plan.md");
    await page.waitForSelector(".tab.active >> text=Plan");
    await page.waitForFunction(() => document.querySelector(".tab-pane:not(.tab-pane--inactive) .cm-content")?.textContent === "# Plan");
    await open("Inbox/Other.md");
    await page.waitForSelector(".tab.active >> text=Other");
    expect(await page.locator(".tab").count()).toBe(1);
    await page.click("button[aria-label=Back]");
    await page.waitForSelector(".tab.active >> text=Plan");
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
      await screenshot(page, `workspace-tab-${scheme}.png`);
    }
    expect(problems).toEqual([]);
    await page.close();
  });

  it("tells the person when it rebuilt a damaged database", async () => {
    const first = await openPage();
    await first.page.waitForSelector(".workspace");
    await first.page.evaluate(() =>
      (window as unknown as { velmoTesting: TestingHooks }).velmoTesting.backend.vault.close());
    await first.page.close();
    const data = join(host.home, "data", "velmo", "vaults");
    const databases = readdirSync(data)
      .map((entry) => join(data, entry, "db.sqlite"))
      .filter((file) => existsSync(file));
    expect(databases).toHaveLength(1);
    for (const suffix of ["-wal", "-shm"]) rmSync(databases[0] + suffix, { force: true });
    writeFileSync(databases[0], "this is not a database, only damage ".repeat(200));

    const { page } = await openPage();
    await page.waitForSelector(".workspace");
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".toast__message")].some((t) =>
        t.textContent?.startsWith("Velmo found this vault's index damaged")));
    await page.close();
  });

  it("ends on the welcome screen when the last vault vanished", async () => {
    const vault = join(host.home, "Documents", "Velmo");
    renameSync(vault, vault + " moved");
    const { page } = await openPage();
    await page.waitForSelector(".welcome__lockup");
    expect(await toastTexts(page)).toContain(`Couldn't find ${vault}. Is its drive connected?`);
    expect(await page.evaluate(() => localStorage.getItem("lastVaultPath"))).toBeNull();
    // The vault stays among the recent ones until the person removes it.
    expect(await page.locator(".welcome__recent-label").count()).toBe(1);
    await screenshot(page, "welcome-recent-light.png");
    await page.click(".welcome__recent-remove");
    expect(await page.locator(".welcome__recent-label").count()).toBe(0);
    await page.close();
  });

  it("shows why a refused folder can't be a vault, and opens nothing", async () => {
    const { page, problems } = await openPage();
    await page.waitForSelector(".welcome__lockup");
    await queueDialogAnswers(host, [host.home]);
    await page.click("text=Open a folder of notes…");
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".toast__message")].some((t) =>
        t.textContent?.startsWith("That's your whole home folder.")));
    expect(await page.locator(".vault-prompt").count()).toBe(0);
    expect(await page.locator(".welcome__lockup").count()).toBe(1);
    expect(existsSync(join(host.home, "Inbox"))).toBe(false);
    const chooser = (await recorded(host)).filter((call) => call.service === "dialog").at(-1);
    expect(chooser?.title).toBe("Open a folder of notes");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("asks about a broad folder, and makes a Velmo folder inside it", async () => {
    const downloads = join(host.home, "Downloads");
    for (const folder of ["Photos", "Photos/2025", "Installers"]) {
      mkdirSync(join(downloads, folder), { recursive: true });
    }
    for (let i = 0; i < 40; i++) writeFileSync(join(downloads, `file ${i}.pdf`), "%PDF");
    for (const note of ["Ideas.md", "Photos/Trip.md"]) writeFileSync(join(downloads, note), "# n\n");

    const { page, problems } = await openPage();
    await page.waitForSelector(".welcome__lockup");
    await queueDialogAnswers(host, [downloads]);
    await page.click("text=Open a folder of notes…");
    await page.waitForSelector(".vault-prompt");
    expect(await page.textContent(".vault-prompt__title")).toBe("Use “Downloads” for your notes?");
    expect(await page.textContent(".vault-prompt__body")).toMatch(
      /^It holds 3 folders and 40 other files, but 2 notes\. Velmo would add an Inbox to “Downloads”/);
    expect(await page.locator(".vault-prompt__button").allTextContents()).toEqual([
      "Cancel",
      "Use “Downloads” anyway",
      "Create a Velmo folder inside",
    ]);
    await page.waitForFunction(() =>
      document.activeElement?.classList.contains("vault-prompt__button--primary"));
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
      await screenshot(page, `vault-prompt-${scheme}.png`);
    }
    await page.emulateMedia({ colorScheme: "light" });
    // Nothing was written into the folder while the person decides.
    expect(existsSync(join(downloads, "Inbox"))).toBe(false);

    await page.click("text=Create a Velmo folder inside");
    await page.waitForSelector(".workspace");
    const vault = join(downloads, "Velmo");
    expect(existsSync(join(vault, "Inbox"))).toBe(true);
    expect(existsSync(join(downloads, "Inbox"))).toBe(false);
    expect(await page.evaluate(() => localStorage.getItem("lastVaultPath"))).toBe(vault);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("repaints the find panel of the same host when the theme changes", async () => {
    const { page, problems } = await openPage();
    await page.waitForSelector(".workspace, .welcome__lockup");
    // A context of its own: no shared storage, so only the shell's event
    // can carry the change.
    const panelContext = await browser.newContext({ viewport: { width: 600, height: 400 } });
    const panel = await panelContext.newPage();
    panel.setDefaultTimeout(kPatienceMs);
    await panel.emulateMedia({ colorScheme: "light" });
    await panel.goto(`${host.url}&find`);
    await panel.waitForSelector(".panel--find");
    const themeOf = (p: Page) => p.evaluate(() => document.documentElement.dataset.theme);
    expect(await themeOf(panel)).toBe("light");
    // The find page's body is see-through; its ink tells the theme.
    const ink = () => panel.evaluate(() => getComputedStyle(document.body).color);
    const lightInk = await ink();

    const toggle = () =>
      page.evaluate(() =>
        (window as unknown as { velmoTesting: TestingHooks }).velmoTesting.dispatchUiEvent(
          "velmo-command", "cmd-toggle-theme"));
    await toggle();
    await panel.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    expect(await themeOf(page)).toBe("dark");
    expect(await ink()).not.toBe(lightInk);
    await toggle();
    await panel.waitForFunction(() => document.documentElement.dataset.theme === "light");
    expect(await ink()).toBe(lightInk);
    expect(problems).toEqual([]);
    await panelContext.close();
    await page.close();
  });
});
