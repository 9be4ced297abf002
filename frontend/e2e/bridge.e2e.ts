// The shell's own operations from a page, through the loopback test host:
// dialogs answered from the test's queue, events to one window, vault files
// under /velmo-file/, the window's buttons and its drag region, the opener
// and the user's folders.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestingHooks } from "../src/shell/testing";
import { launchChromium } from "./browser";
import { queueDialogAnswers, recorded, startTestHost, type TestHost } from "./host";
import { decodePng } from "./png";
import { makeVault } from "./vault";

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

// A fresh page of the window `kind` once it has rendered; every console
// error and page failure lands in `problems`.
async function openPage(kind: "main" | "capture" = "main") {
  const page = await browser.newPage({ viewport: { width: 900, height: 560 } });
  page.setDefaultTimeout(kPatienceMs);
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      problems.push(message.text());
    }
  });
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(kind === "main" ? host.url : `${host.url}&capture`);
  await page.waitForFunction(() => typeof window.velmoTesting === "object");
  return { page, problems };
}

// The calls recorded since `before` of them were.
async function recordedSince(before: number) {
  return (await recorded(host)).slice(before);
}

async function screenshot(page: Page, name: string) {
  const shot = await page.screenshot();
  const folder = process.env.VELMO_E2E_OUTPUT ?? join(host.home, "screenshots");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, name), shot);
  return decodePng(shot);
}

describe("the shell's operations through the test host", () => {
  it("answers the folder chooser from the queue and cancels when it is empty", async () => {
    const { page, problems } = await openPage();
    const before = (await recorded(host)).length;
    await queueDialogAnswers(host, ["/home/ann/Vault", true, null]);
    const answers = await page.evaluate(async () => {
      const { desktop } = window.velmoTesting;
      return [
        await desktop.chooseFolder({ title: "Open Vault" }),
        await desktop.confirm("Move “a” to the Trash?",
          { kind: "warning", okLabel: "Move to Trash" }),
        await desktop.chooseSavePath({ title: "Export", filters: [{ name: "PDF", extensions: ["pdf"] }] }),
        await desktop.chooseFolder(),  // the queue is empty now
      ];
    });
    expect(answers).toEqual(["/home/ann/Vault", true, null, null]);
    const calls = await recordedSince(before);
    expect(calls.map((c) => `${c.service} ${c.operation} ${c.window}`)).toEqual([
      "dialog open main", "dialog message main", "dialog save main", "dialog open main"]);
    expect(calls[0].title).toBe("Open Vault");
    expect(calls[1].confirmLabel).toBe("Move to Trash");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("sends an event to the capture panel's page and not to the main page", async () => {
    const main = await openPage("main");
    const capture = await openPage("capture");
    // The panel's window exists once the host has built it.
    await main.page.waitForFunction(() => window.velmoTesting.backend.panels.captureReady(),
      undefined, { polling: 200 });
    const subscribe = (page: Page) => page.evaluate(async () => {
      const w = window as unknown as { got: unknown[] };
      w.got = [];
      const stop = window.velmoTesting.listenShellEvent("velmo:capture-flush",
        (event) => w.got.push(event.payload));
      return stop.ready;
    });
    expect(await subscribe(main.page)).toBe(true);
    expect(await subscribe(capture.page)).toBe(true);
    await main.page.evaluate(async () => {
      const { emitShellEvent } = window.velmoTesting;
      await emitShellEvent("velmo:capture-flush", { id: 7 }, "capture");
      await emitShellEvent("velmo:capture-flush", { id: 8 }, "find");  // no such window: dropped
      await emitShellEvent("velmo:capture-flush", { id: 9 });          // every window
    });
    const got = (page: Page) => page.evaluate(() => (window as unknown as { got: unknown[] }).got);
    await capture.page.waitForFunction(() =>
      (window as unknown as { got: unknown[] }).got.length === 2);
    await main.page.waitForFunction(() =>
      (window as unknown as { got: unknown[] }).got.length === 1);
    expect(await got(capture.page)).toEqual([{ id: 7 }, { id: 9 }]);
    expect(await got(main.page)).toEqual([{ id: 9 }]);
    expect([...main.problems, ...capture.problems]).toEqual([]);
    await main.page.close();
    await capture.page.close();
  });

  it("serves the open vault's files under /velmo-file/ and refuses them with none open", async () => {
    const vault = makeVault(host.home, { name: "Bridge Vault" });
    const { page } = await openPage();
    const status = (url: string) => page.evaluate(async (u) => (await fetch(u)).status, url);
    const url = await page.evaluate((path) => window.velmoTesting.vaultFileUrl(path), vault.image);
    expect(url).toBe(`/velmo-file/${encodeURIComponent(vault.image)}`);
    expect(await status(url)).toBe(403);

    await page.evaluate((root) => window.velmoTesting.backend.vault.open(root), vault.root);
    try {
      const response = await page.evaluate(async (u) => {
        const r = await fetch(u);
        return { status: r.status, type: r.headers.get("content-type"), size: (await r.arrayBuffer()).byteLength };
      }, url);
      expect(response.status).toBe(200);
      expect(response.type).toBe("image/png");
      expect(response.size).toBeGreaterThan(60);
      // A query or fragment does not change which file is served.
      expect(await status(`${url}?v=2`)).toBe(200);
      // Outside the vault: refused whatever the address says.
      expect(await status(`/velmo-file/${encodeURIComponent("/etc/passwd")}`)).not.toBe(200);

      // The page shows it as an image, in either theme.
      for (const theme of ["light", "dark"] as const) {
        await page.evaluate(([u, t]) => {
          document.documentElement.setAttribute("data-theme", t);
          const img = document.createElement("img");
          img.id = "vault-image";
          img.src = u;
          img.style.cssText = "position:fixed;left:40px;top:60px;width:128px;height:128px;";
          document.getElementById("vault-image")?.remove();
          document.body.append(img);
        }, [url, theme]);
        await page.waitForFunction(() => {
          const img = document.getElementById("vault-image") as HTMLImageElement | null;
          return img !== null && img.complete && img.naturalWidth === 32;
        });
        const pixels = await screenshot(page, `vault-image-${theme}.png`);
        const at = (x: number, y: number) => {
          const i = (y * pixels.width + x) * pixels.channels;
          return [...pixels.data.subarray(i, i + 3)];
        };
        expect(at(60, 120)).toEqual([220, 40, 40]);
        expect(at(150, 120)).toEqual([40, 80, 220]);
      }
    } finally {
      await page.evaluate(() => window.velmoTesting.backend.vault.close());
    }
    await page.close();
  });

  it("records the window's buttons and a drag from its title row", async () => {
    const { page, problems } = await openPage();
    const before = (await recorded(host)).length;
    await page.evaluate(async () => {
      const { appWindow } = window.velmoTesting;
      await appWindow.minimize();
      await appWindow.toggleMaximize();
      await appWindow.setTheme("dark");
      await appWindow.setTheme(null);
      await appWindow.close();
    });
    // An empty spot of the screen's drag region (its right end: the
    // window's buttons sit at the left).
    const region = (await page.locator("[data-drag-region]").first().boundingBox())!;
    const box = { x: region.x + region.width * 0.5, y: region.y, width: region.width * 0.5,
      height: region.height };
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(async () => (await recordedSince(before)).length).toBeGreaterThanOrEqual(8);
    const calls = await recordedSince(before);
    const named = calls.map((c) => `${c.operation} ${c.window}`);
    expect(named.slice(0, 5)).toEqual([
      "minimize main",
      "toggle-maximize main",
      "set-theme main",
      "set-theme main",
      "close main",
    ]);
    // The presses' calls are not awaited by the page, so the host may take
    // them in either order.
    expect(named.slice(5).sort()).toEqual([
      "start-dragging main",
      "start-dragging main",   // the press, and the double click's first
      "toggle-maximize main",  // the double click's second press
    ]);
    expect(calls[2]).toMatchObject({ theme: "dark", background: "#202020" });
    expect(calls[3]).toMatchObject({ theme: "light", background: "#f7f7f5" });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("opens https addresses only and resolves the user's folders", async () => {
    const { page } = await openPage();
    const before = (await recorded(host)).length;
    const outcome = await page.evaluate(async () => {
      const { desktop, paths } = window.velmoTesting;
      const refused = await desktop.openExternal("http://example.com/")
        .then(() => "opened", (failure: unknown) => failure);
      await desktop.openExternal("https://example.com/docs");
      return { refused, desktop: await paths.desktop(), home: await paths.home() };
    });
    expect(outcome).toEqual({
      refused: "opener open-url is not allowed for http://example.com/",
      desktop: join(host.home, "Desktop"),
      home: host.home,
    });
    expect(await recordedSince(before)).toEqual([
      { service: "opener", operation: "open-url", url: "https://example.com/docs" }]);
    await page.close();
  });

  it("guards its test routes with the token", async () => {
    const post = await fetch(`${host.origin}/test/dialog-answers`, { method: "POST", body: "[]" });
    expect(post.status).toBe(403);
    expect((await fetch(`${host.origin}/test/recorded`)).status).toBe(403);
    const builtin = await fetch(`${host.origin}/builtin/window/minimize`, { method: "POST", body: "{}" });
    expect(builtin.status).toBe(403);
  });
});
