// The front end in Debian's Chromium against the real back end, through
// the loopback test host: the page loads under its policy, calls commands
// with its own client, receives events and shows toasts; tokens guard the
// bridge.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestingHooks } from "../src/shell/testing";
import { launchChromium } from "./browser";
import { startTestHost, type TestHost } from "./host";
import { decodePng, distinctColours } from "./png";

declare global {
  interface Window {
    velmoTesting: TestingHooks;
  }
}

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

// A fresh page at `url` once its window has rendered, with every console
// error, page failure and failed load it reports collected in `problems`.
// Calls that fail on purpose (the tests check their answers) and the
// browser's own favicon request are not problems.
async function openPage(url: string): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1000, height: 640 } });
  // A loaded machine can be slow; nothing here waits on a clock otherwise.
  page.setDefaultTimeout(kPatienceMs);
  const problems: string[] = [];
  page.on("console", (message) => {
    const text = message.text();
    if (message.type() === "error" && !text.startsWith("Failed to load resource")) {
      problems.push(text);
    }
  });
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("response", (response) => {
    const path = new URL(response.url()).pathname;
    if (response.status() >= 400 && !path.startsWith("/invoke/") && path !== "/favicon.ico") {
      problems.push(`${response.status()} ${path}`);
    }
  });
  await page.goto(url);
  await page.waitForSelector(".welcome__lockup");
  return { page, problems };
}

describe("the page through the test host", () => {
  it("loads under its content-security policy without a single error", async () => {
    const { page, problems } = await openPage(host.url);
    expect(await page.getAttribute(".welcome__lockup", "aria-label")).toBe("Velmo");
    expect(await page.getAttribute("html", "data-theme")).toMatch(/^(light|dark)$/);
    expect(await page.evaluate(() => typeof window.velmoTesting)).toBe("object");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("calls commands with the page's own client", async () => {
    const { page, problems } = await openPage(host.url);
    const outcome = await page.evaluate(async () => {
      const { backend } = window.velmoTesting;
      const refusal = await backend.find
        .openNote({ path: 5 } as never)
        .then(() => "resolved", (failure: unknown) => failure);
      return {
        ready: await backend.panels.captureReady(),
        mark: await backend.timing.mark("vault opened"),
        refusal,
      };
    });
    expect(typeof outcome.ready).toBe("boolean");
    expect(outcome.mark).toBeUndefined();
    expect(outcome.refusal).toMatch(/^invalid args for command find_open_note/);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("receives the back end's events and ends subscriptions", async () => {
    const { page, problems } = await openPage(host.url);
    const received = await page.evaluate(async () => {
      const { backend, listenShellEvent } = window.velmoTesting;
      const events: unknown[] = [];
      const arrived = new Promise<void>((resolve) => {
        const stop = listenShellEvent("velmo:find-open", (event) => {
          events.push(event);
          resolve();
        });
        void stop.ready.then(async (subscribed) => {
          if (!subscribed) return;
          await backend.find.openNote({ path: "Notes/a.md", line: 2, lineText: "x", newTab: true });
        });
      });
      await arrived;
      // Ended before it completes: nothing more arrives.
      const early = listenShellEvent("velmo:find-open", (event) => events.push(["late", event]));
      early();
      const settled = await early.ready;
      await backend.find.openNote({ path: "b.md", line: null, lineText: null, newTab: false });
      await new Promise((resolve) => setTimeout(resolve, 200));
      return { events, settled };
    });
    expect(received.settled).toBe(false);
    expect(received.events[0]).toEqual({
      event: "velmo:find-open",
      payload: { path: "Notes/a.md", line: 2, lineText: "x", newTab: true },
    });
    // The first subscription still holds: it saw the second choice too.
    expect(received.events.slice(1)).toEqual([{
      event: "velmo:find-open",
      payload: { path: "b.md", line: null, lineText: null, newTab: false },
    }]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows toasts and draws a window that is not blank", async () => {
    const { page, problems } = await openPage(host.url);
    await page.evaluate(() => {
      const { showError, showActionToast } = window.velmoTesting;
      showError({ code: "SYSTEM_FOLDER_PROTECTED", message: "System folder cannot be modified" });
      showActionToast("Moved to Archive", "info", "Undo", () => {}, { persistent: true });
    });
    await page.waitForSelector(".toast--error");
    expect(await page.textContent(".toast--error")).toContain(
      "Inbox and Archive are reserved at the top level.");
    expect(await page.getAttribute(".toast-close", "aria-label")).toBe("Dismiss");

    const screenshot = await page.screenshot();
    const folder = process.env.VELMO_E2E_OUTPUT ?? join(host.home, "screenshots");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "main-window.png"), screenshot);
    const pixels = decodePng(screenshot);
    expect([pixels.width, pixels.height]).toEqual([1000, 640]);
    // Background, welcome screen, frame line and toasts: far more than a
    // blank or single-colour window.
    expect(distinctColours(pixels)).toBeGreaterThan(20);

    await page.click(".toast-action");
    await page.waitForSelector(".toast--info", { state: "detached" });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("refuses a missing or wrong token with 403", async () => {
    const invoke = (headers: Record<string, string>) =>
      fetch(`${host.origin}/invoke/capture_panel_ready`, { method: "POST", headers, body: "{}" });
    const wrong = host.token.replace(/^./, (c) => (c === "0" ? "1" : "0"));
    expect((await invoke({})).status).toBe(403);
    expect((await invoke({ "X-Velmo-Token": wrong })).status).toBe(403);
    expect((await invoke({ "X-Velmo-Token": host.token })).status).toBe(200);
    expect((await fetch(`${host.origin}/events?token=${wrong}`)).status).toBe(403);

    // A page with a wrong token still loads, and its calls fail visibly.
    const { page } = await openPage(`${host.origin}/?token=${wrong}`);
    const failure = await page.evaluate(() =>
      window.velmoTesting.backend.panels.captureReady().then(() => "resolved", (f: unknown) => f));
    expect(failure).toBe("forbidden: a missing or wrong token");
    await page.close();
  });

  it("answers an unknown command with 404", async () => {
    const response = await fetch(`${host.origin}/invoke/read_notes`, {
      method: "POST",
      headers: { "X-Velmo-Token": host.token },
      body: "{}",
    });
    expect(response.status).toBe(404);
    expect(await response.json()).toBe("command read_notes not found");
  });
});
