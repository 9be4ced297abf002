// The look and the page-wide guards in Debian's Chromium through the
// loopback test host: every design token in both themes, the first frame
// before the style sheet, the frame and Zen, the keyboard marker and focus
// lines, the file-drop guard, selection clearing and the scrollbar probe.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestingHooks } from "../src/shell/testing";
import { launchChromium } from "./browser";
import { startTestHost, type TestHost } from "./host";
import { decodePng, distinctColours } from "./png";

const kPatienceMs = 120_000;

type Theme = "light" | "dark";

// The colour tokens: light value, dark value.
const kColours: [string, string, string][] = [
  ["--writing-surface", "#FFFFFF", "#191919"],
  ["--app-bg", "#F7F7F5", "#202020"],
  ["--sidebar", "#F7F7F5", "#202020"],
  ["--tab-bar", "#F7F7F5", "#202020"],
  ["--surface-overlay", "#FFFFFF", "#252525"],
  ["--code-bg", "rgba(135, 131, 120, .15)", "rgba(135, 131, 120, .18)"],
  ["--control-thumb", "#FFFFFF", "#FFFFFF"],
  ["--text-primary", "#37352F", "#D4D4D4"],
  ["--text-muted", "#787774", "#9B9B9B"],
  ["--text-disabled", "#9B9A97", "#6F6F6F"],
  ["--text-inverted", "#FFFFFF", "#191919"],
  ["--border", "#E7E6E2", "#323232"],
  ["--border-strong", "#DFDDD8", "#404040"],
  ["--border-control", "#B7B5AF", "#5A5A5A"],
  ["--accent", "#2383E2", "#529CCA"],
  ["--accent-hover", "#1B6FC4", "#6FB0DA"],
  ["--accent-soft", "rgba(35, 131, 226, .07)", "rgba(82, 156, 202, .1)"],
  ["--accent-selection", "rgba(35, 131, 226, .18)", "rgba(82, 156, 202, .24)"],
  ["--text-selection", "rgba(35, 131, 226, .22)", "rgba(82, 156, 202, .28)"],
  ["--focus-ring", "#9B9A97", "#6F6F6F"],
  ["--neutral-hover", "rgba(55, 53, 47, .055)", "rgba(255, 255, 255, .055)"],
  ["--scrollbar-thumb", "rgba(55, 53, 47, .22)", "rgba(255, 255, 255, .2)"],
  ["--scrollbar-thumb-hover", "rgba(55, 53, 47, .38)", "rgba(255, 255, 255, .34)"],
  ["--neutral-selected", "rgba(55, 53, 47, .09)", "rgba(255, 255, 255, .09)"],
  ["--pill-bg", "#37352F", "#D4D4D4"],
  ["--pill-text", "#FFFFFF", "#191919"],
  ["--folder-neutral", "#9B9A97", "#6F6F6F"],
  ["--text-success", "#448361", "#529E72"],
  ["--text-warning", "#CB912F", "#C99035"],
  ["--text-danger", "#D44C47", "#DF5452"],
  ["--task-complete", "#9B9A97", "#6F6F6F"],
  ["--on-task-complete", "#FFFFFF", "#191919"],
  ["--success-soft", "rgba(68, 131, 97, .1)", "rgba(82, 158, 114, .14)"],
  ["--warning-soft", "rgba(203, 145, 47, .12)", "rgba(201, 144, 53, .14)"],
  ["--important-soft", "rgba(144, 101, 176, .1)", "rgba(154, 109, 215, .14)"],
  ["--danger-soft", "rgba(212, 76, 71, .1)", "rgba(223, 84, 82, .14)"],
  ["--text-important", "#9065B0", "#9A6DD7"],
  ["--code-text", "#C2493D", "#E86A5F"],
  ["--match-bg", "#FBEEB8", "rgba(203, 145, 47, .35)"],
  ["--match-text", "#37352F", "#D4D4D4"],
  ["--syntax-comment", "#8A8A82", "#85857C"],
  ["--syntax-keyword", "#8959A8", "#C594C5"],
  ["--syntax-string", "#718C00", "#B5BD68"],
  ["--syntax-number", "#A85400", "#DE935F"],
  ["--syntax-variable", "#C82829", "#D47878"],
  ["--syntax-function", "#4271AE", "#81A2BE"],
  ["--syntax-type", "#856800", "#F0C674"],
  ["--syntax-neutral", "#4D4D4C", "#C5C8C6"],
  ["--scrim", "rgba(15, 15, 15, .3)", "rgba(0, 0, 0, .55)"],
  ["--window-outline", "rgba(0, 0, 0, .12)", "rgba(255, 255, 255, .05)"],
  ["--shadow-sm", "0 1px 2px rgba(15, 15, 15, .05), 0 0 0 1px rgba(15, 15, 15, .05)",
    "0 1px 2px rgba(0, 0, 0, .4)"],
  ["--shadow-lg", "0 8px 32px rgba(15, 15, 15, .14), 0 0 0 1px rgba(15, 15, 15, .06)",
    "0 8px 32px rgba(0, 0, 0, .5), 0 0 0 1px rgba(255, 255, 255, .06)"],
  ["--shadow-popover", "0 4px 16px rgba(15, 15, 15, .12), 0 0 0 1px rgba(15, 15, 15, .05)",
    "0 4px 16px rgba(0, 0, 0, .45), 0 0 0 1px rgba(255, 255, 255, .05)"],
  ["--shadow-modal", "0 24px 48px rgba(0, 0, 0, .24)", "0 24px 48px rgba(0, 0, 0, .55)"],
  ["--shadow-toast", "0 8px 24px rgba(0, 0, 0, .18)", "0 8px 24px rgba(0, 0, 0, .4)"],
  ["--shadow-control", "0 1px 2px rgba(0, 0, 0, .2)", "0 1px 2px rgba(0, 0, 0, .4)"],
  ["--shadow-image", "0 2px 8px rgba(0, 0, 0, .1)", "0 2px 8px rgba(0, 0, 0, .4)"],
];

// The colours the page markup repeats for the first frame.
const kCritical = [
  "--app-bg", "--writing-surface", "--sidebar", "--tab-bar", "--surface-overlay",
  "--text-primary", "--text-muted", "--text-disabled", "--folder-neutral", "--accent",
  "--focus-ring", "--border", "--border-strong",
];

const kUi = '"Inter", -apple-system, "SF Pro Text", "Helvetica Neue", sans-serif';

// The tokens that do not change with the theme, by the property that
// resolves them.
const kFixed: Record<string, [string, string][]> = {
  "color": [
    ["--traffic-close", "#FF5F57"], ["--traffic-minimize", "#FEBC2E"], ["--traffic-zoom", "#28C840"],
    ["--traffic-close-icon", "#4D0000"], ["--traffic-minimize-icon", "#995700"],
    ["--traffic-zoom-icon", "#0B650B"],
  ],
  "font-family": [
    ["--font-ui", kUi],
    ["--font-mono", '"JetBrains Mono", ui-monospace, "SF Mono", Menlo, monospace'],
    ["--font-editor", kUi],
  ],
  "width": [
    ["--fs-xs", "11px"], ["--fs-sm", "12.5px"], ["--fs-md", "13.5px"], ["--fs-lg", "15px"],
    ["--fs-xl", "17px"], ["--fs-2xl", "22px"], ["--fs-editor", "17px"],
    ["--s-0", "2px"], ["--s-1", "4px"], ["--s-2", "8px"], ["--s-3", "12px"], ["--s-4", "16px"],
    ["--s-5", "24px"], ["--s-6", "32px"], ["--s-7", "48px"], ["--s-8", "64px"],
    ["--r-sm", "4px"], ["--r-md", "6px"], ["--r-lg", "10px"], ["--r-xl", "14px"],
    ["--titlebar-h", "40px"], ["--rail-w", "44px"], ["--drawer-w", "292px"],
    ["--editor-measure", "880px"],
  ],
  "line-height": [
    ["--lh-tight", "1.35"], ["--lh-normal", "1.55"], ["--lh-relaxed", "1.75"],
    ["--lh-heading", "1.25"],
  ],
  "letter-spacing": [["--ls-body", "-0.003em"], ["--ls-tight", "-0.015em"], ["--ls-editor", "-0.003em"]],
  "z-index": [["--z-menu", "100"], ["--z-modal", "1000"], ["--z-popover", "1100"], ["--z-toast", "1200"]],
  "transition-timing-function": [
    ["--ease", "cubic-bezier(.2, 0, 0, 1)"], ["--ease-drawer", "cubic-bezier(.215, .61, .355, 1)"],
  ],
  "transition-duration": [["--dur-fast", ".12s"], ["--dur-med", ".2s"], ["--dur-drawer", ".26s"]],
};

// The page's own measures, read on the page element.
const kPageMeasures: [string, string][] = [
  ["--editor-pad-top", "8px"], ["--page-head-top", "12px"], ["--page-head-row", "28px"],
  ["--page-tools-w", "104px"],
];

// Folder colours by rule: lightness and chroma of the light mark, light
// ink, dark mark and dark ink of each family, at each hue.
const kHues: Record<string, number> = {
  red: 25, orange: 50, amber: 72, yellow: 95, lime: 125, green: 150, teal: 185, cyan: 212,
  blue: 245, indigo: 272, purple: 300, pink: 342,
};
const kFamilies: Record<string, [number, number][]> = {
  soft: [[0.76, 0.09], [0.6, 0.1], [0.82, 0.075], [0.84, 0.08]],
  clear: [[0.62, 0.14], [0.54, 0.14], [0.7, 0.12], [0.76, 0.12]],
  deep: [[0.47, 0.11], [0.45, 0.11], [0.56, 0.11], [0.68, 0.11]],
  muted: [[0.64, 0.055], [0.52, 0.055], [0.68, 0.05], [0.74, 0.05]],
};
const kGreys: Record<string, number[]> = {
  soft: [0.8, 0.5, 0.84, 0.84], clear: [0.64, 0.5, 0.7, 0.7], deep: [0.46, 0.46, 0.56, 0.7],
  muted: [0.34, 0.34, 0.44, 0.7],
};
const kNeutralHues: Record<string, number> = {
  red: 25, orange: 55, yellow: 85, green: 150, teal: 200, blue: 240, purple: 295, pink: 345,
};
const kNeutralLightness = [0.55, 0.48, 0.64, 0.7];

function folderColours(theme: Theme): [string, string][] {
  const at = theme === "light" ? 0 : 2;
  const out: [string, string][] = [];
  const add = (id: string, mark: [number, number, number], ink: [number, number, number]) => {
    out.push([`--fc-${id}`, `oklch(${mark.join(" ")})`], [`--fci-${id}`, `oklch(${ink.join(" ")})`]);
  };
  for (const [family, tones] of Object.entries(kFamilies)) {
    for (const [hue, angle] of Object.entries(kHues)) {
      add(`${family}-${hue}`, [...tones[at], angle], [...tones[at + 1], angle]);
    }
    add(`${family}-grey`, [kGreys[family][at], 0.008, 70], [kGreys[family][at + 1], 0.008, 70]);
  }
  for (const [hue, angle] of Object.entries(kNeutralHues)) {
    add(`neutral-${hue}`, [kNeutralLightness[at], 0.02, angle], [kNeutralLightness[at + 1], 0.02, angle]);
  }
  return out;
}

interface TokenCheck {
  token: string;
  property: string;
  expected: string;
}

function tokenChecks(theme: Theme): TokenCheck[] {
  const checks: TokenCheck[] = kColours.map(([token, light, dark]) => ({
    token,
    property: token.startsWith("--shadow") ? "box-shadow" : "color",
    expected: theme === "light" ? light : dark,
  }));
  for (const [token, expected] of folderColours(theme)) checks.push({ token, property: "color", expected });
  for (const [property, rows] of Object.entries(kFixed)) {
    for (const [token, expected] of rows) checks.push({ token, property, expected });
  }
  return checks;
}

// The tokens whose value, resolved by the browser through `property` on a
// probe inside `scope`, differs from the expected one resolved the same
// way; expected values the browser does not accept are reported too.
function tokenMismatches(page: Page, scope: string, checks: TokenCheck[]): Promise<string[]> {
  return page.evaluate(([scope, checks]) => {
    const probe = document.createElement("div");
    probe.style.position = "relative";
    document.querySelector(scope)!.appendChild(probe);
    const resolve = (property: string, value: string) => {
      probe.style.setProperty(property, value);
      const accepted = probe.style.getPropertyValue(property) !== "";
      const computed = getComputedStyle(probe).getPropertyValue(property);
      probe.style.removeProperty(property);
      return accepted ? computed : null;
    };
    const out: string[] = [];
    for (const { token, property, expected } of checks) {
      const want = resolve(property, expected);
      const have = resolve(property, `var(${token})`);
      if (want === null) out.push(`${token}: the expected ${expected} is not a ${property}`);
      else if (have !== want) out.push(`${token}: ${have} (want ${want})`);
    }
    probe.remove();
    return out;
  }, [scope, checks] as const);
}

let host: TestHost;
let vault: string;
let browser: Browser;
// A browser that shows the system's scrollbars, which take room (the
// usual one hides them, as overlay scrollbars take none).
let roomyBrowser: Browser;

beforeAll(async () => {
  [host, browser, roomyBrowser] = await Promise.all([
    startTestHost(),
    launchChromium(),
    launchChromium({ ignoreDefaultArgs: ["--hide-scrollbars"] }),
  ]);
  // Every page starts by re-opening this vault, into the workspace.
  vault = join(host.home, "Vault");
  mkdirSync(vault);
});

afterAll(async () => {
  await browser?.close();
  await roomyBrowser?.close();
  await host?.stop();
});

// A fresh page of the main window in `theme`, once its workspace has
// rendered, with every console error and page failure collected in
// `problems`.
async function openPage(theme: Theme, on: Browser = browser): Promise<{ page: Page; problems: string[] }> {
  const page = await on.newPage({ viewport: { width: 1000, height: 640 } });
  page.setDefaultTimeout(kPatienceMs);
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      problems.push(message.text());
    }
  });
  page.on("pageerror", (error) => problems.push(error.message));
  await page.addInitScript(([theme, vault]) => {
    localStorage.setItem("velmo.theme", theme);
    localStorage.setItem("lastVaultPath", vault);
  }, [theme, vault]);
  await page.goto(host.url);
  await page.waitForSelector(".page__wordmark");
  expect(await page.getAttribute("html", "data-theme")).toBe(theme);
  return { page, problems };
}

function screenshotFolder(): string {
  const folder = process.env.VELMO_E2E_OUTPUT ?? join(host.home, "screenshots");
  mkdirSync(folder, { recursive: true });
  return folder;
}

describe("the look through the test host", () => {
  it.each(["light", "dark"] as const)("gives every token its %s value", async (theme) => {
    const { page, problems } = await openPage(theme);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe(theme);
    expect(await tokenMismatches(page, "body", tokenChecks(theme))).toEqual([]);
    const measures = kPageMeasures.map(([token, expected]) => ({ token, property: "width", expected }));
    expect(await tokenMismatches(page, ".page", measures)).toEqual([]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it.each(["light", "dark"] as const)("paints the first %s frame before the style sheet", async (theme) => {
    const page = await browser.newPage({ viewport: { width: 400, height: 300 } });
    page.setDefaultTimeout(kPatienceMs);
    // Neither the sheet nor the module ever arrives: only the page's own
    // markup, script and critical tokens are left.
    await page.route("**/assets/**", (route) => route.abort());
    await page.addInitScript((theme) => localStorage.setItem("velmo.theme", theme), theme);
    await page.goto(host.url);
    const critical = kColours.filter(([token]) => kCritical.includes(token)).map(([token, light, dark]) =>
      ({ token, property: "color", expected: theme === "light" ? light : dark }));
    expect(critical).toHaveLength(kCritical.length);
    // The sheet's own tokens are missing: only the page's are there.
    const codeBackground = await page.evaluate(() =>
      getComputedStyle(document.documentElement).getPropertyValue("--code-bg"));
    expect(codeBackground).toBe("");
    expect(await tokenMismatches(page, "body", critical)).toEqual([]);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe(theme === "light" ? "rgb(247, 247, 245)" : "rgb(32, 32, 32)");
    await page.close();
  });

  it.each(["light", "dark"] as const)("draws the main window's frame and Zen in %s", async (theme) => {
    const { page, problems } = await openPage(theme);
    const frame = () => page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      const probe = document.createElement("div");
      probe.style.width = "var(--editor-pad-top)";
      document.querySelector(".page")!.appendChild(probe);
      const editorPadTop = Math.round(probe.getBoundingClientRect().width * 10) / 10;
      probe.remove();
      return {
        rail: style(".rail").display === "none" ? "hidden" : style(".rail").width,
        titlebar: [style(".titlebar").width, style(".titlebar").height],
        titlebarBackground: style(".titlebar").backgroundColor,
        pageBorder: [style(".page").borderTopWidth, style(".page").borderTopLeftRadius],
        pageBackground: style(".page").backgroundColor,
        editorPadTop,
      };
    });
    const surface = theme === "light" ? "rgb(255, 255, 255)" : "rgb(25, 25, 25)";
    expect(await frame()).toEqual({
      rail: "44px",
      titlebar: ["1000px", "40px"],
      titlebarBackground: "rgba(0, 0, 0, 0)",
      pageBorder: ["1px", "8px"],
      pageBackground: surface,
      editorPadTop: 8,
    });
    const folder = screenshotFolder();
    const shoot = async (name: string) => {
      const png = await page.screenshot();
      writeFileSync(join(folder, `${name}-${theme}.png`), png);
      // The page, its border, the frame line and the wordmark's shades.
      expect(distinctColours(decodePng(png))).toBeGreaterThan(8);
    };
    await shoot("frame");

    await page.evaluate(() =>
      (window as unknown as { velmoTesting: TestingHooks }).velmoTesting.dispatchUiEvent("velmo-command", "cmd-zen"));
    await page.waitForSelector(".workspace.zen");
    expect(await frame()).toEqual({
      rail: "hidden",
      titlebar: ["110px", "40px"],
      titlebarBackground: surface,
      pageBorder: ["0px", "0px"],
      pageBackground: surface,
      editorPadTop: 57.6, // 9vh of 640px
    });
    await shoot("zen");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("marks keyboard use on a key press and clears it on a pointer press", async () => {
    const { page, problems } = await openPage("light");
    await page.evaluate(() => {
      const button = document.createElement("button");
      button.id = "plain-button";
      button.textContent = "A button";
      document.querySelector(".page")!.appendChild(button);
      // The page's own handlers stop the events early: the marker still
      // sees them.
      for (const type of ["keydown", "pointerdown"]) {
        document.addEventListener(type, (event) => event.stopImmediatePropagation(), true);
      }
    });
    const marked = () => page.evaluate(() => document.documentElement.hasAttribute("data-keyboard"));
    for (const [key, marks] of [
      ["Shift", false], ["Control", false], ["Alt", false], ["Meta", false], ["CapsLock", false],
      ["Tab", true], ["a", true], ["Escape", true], ["ArrowDown", true],
    ] as const) {
      await page.mouse.click(500, 300);
      expect(await marked(), "after a click").toBe(false);
      await page.keyboard.press(key);
      expect(await marked(), key).toBe(marks);
    }

    // Keyboard focus draws the inset line on a button; pointer focus none.
    const focusLine = () => page.evaluate(() => getComputedStyle(document.activeElement!).boxShadow);
    await page.mouse.click(500, 300);
    for (let presses = 0; presses < 10; presses++) {
      await page.keyboard.press("Tab");
      if (await page.evaluate(() => document.activeElement?.id === "plain-button")) break;
    }
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("plain-button");
    expect(await focusLine()).toBe("rgb(223, 221, 216) 0px 0px 0px 1px inset");
    await page.mouse.click(500, 300);
    await page.click("#plain-button");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("plain-button");
    expect(await focusLine()).toBe("none");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("lets no dropped file navigate, and hands it to a drop target that opts in", async () => {
    const { page, problems } = await openPage("light");
    const file = join(host.home, "dropped.txt");
    writeFileSync(file, "dropped");
    await page.evaluate(() => {
      const place = (id: string, className: string, top: number) => {
        const element = document.createElement("div");
        element.id = id;
        element.className = className;
        element.style.cssText = `position:fixed;left:400px;top:${top}px;width:200px;height:80px`;
        document.body.appendChild(element);
        return element;
      };
      const log: string[] = [];
      Object.assign(window, { dropLog: log });
      const target = place("target", "", 100);
      target.addEventListener("dragover", (event) => event.preventDefault());
      target.addEventListener("drop", (event) => {
        event.preventDefault();
        log.push(`target took ${[...event.dataTransfer!.files].map((f) => f.name).join()}`);
      });
      place("editor", "velmo-editor", 250);
      // Heard last, after every handler and the guard.
      for (const type of ["dragover", "drop"]) {
        window.addEventListener(type, (event) => {
          const { defaultPrevented, dataTransfer, target } = event as DragEvent;
          const where = (target as Element).id || (target as Element).className;
          log.push(`${type} ${where} ${defaultPrevented ? "stopped" : "open"} ${dataTransfer!.dropEffect}`);
        });
      }
    });
    const cdp = await page.context().newCDPSession(page);
    const start = page.url();
    for (const [x, y, heard] of [
      // Over the rail: refused, so nothing is dropped at all.
      [20, 300, ["dragover rail stopped none"]],
      [500, 140, ["dragover target stopped copy", "target took dropped.txt", "drop target stopped copy"]],
      // The editor takes its own drops: the drag keeps its effect, and a
      // drop it leaves is stopped.
      [500, 290, ["dragover editor stopped copy", "drop editor stopped copy"]],
    ] as const) {
      await page.evaluate(() => (window as unknown as { dropLog: string[] }).dropLog.splice(0));
      for (const type of ["dragEnter", "dragOver", "drop"] as const) {
        await cdp.send("Input.dispatchDragEvent", {
          type, x, y, data: { items: [], files: [file], dragOperationsMask: 1 },
        });
      }
      // The browser repeats "dragover" while the pointer rests.
      const log = await page.evaluate(() => (window as unknown as { dropLog: string[] }).dropLog);
      expect([...new Set(log)]).toEqual(heard);
    }
    expect(page.url()).toBe(start);
    expect(await page.textContent(".page__wordmark")).toBe("Vault");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("clears an editable's selection when the focus leaves for a button", async () => {
    const { page, problems } = await openPage("light");
    for (const [from, to, kept] of [
      ["editable", "outside", ""],
      ["editable", "inside", "Some text"],
      ["plain", "outside", "Plain text"],
    ] as const) {
      const selection = await page.evaluate(([from, to]) => {
        document.getElementById("fixture")?.remove();
        const fixture = document.createElement("div");
        fixture.id = "fixture";
        document.querySelector(".page")!.appendChild(fixture);
        fixture.innerHTML =
          '<div contenteditable id="editable">Some text<button id="inside" contenteditable="false">' +
          'In</button></div><p id="plain">Plain text</p><button id="outside">Out</button>';
        document.getElementById("editable")!.focus();
        const range = document.createRange();
        range.selectNodeContents(document.getElementById(from)!.firstChild!);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(range);
        document.getElementById(to)!.focus();
        return getSelection()!.toString();
      }, [from, to] as const);
      expect(selection, `${from} to ${to}`).toBe(kept);
    }
    expect(problems).toEqual([]);
    await page.close();
  });

  it("draws scrollbars that take room in the theme's colours, and leaves overlay ones alone", async () => {
    const scrollerWidth = (page: Page) => page.evaluate(() => {
      const scroller = document.createElement("div");
      scroller.style.cssText = "width:100px;height:100px;overflow:scroll";
      document.querySelector(".page")!.appendChild(scroller);
      const room = scroller.offsetWidth - scroller.clientWidth;
      scroller.remove();
      return room;
    });
    const classic = (page: Page) =>
      page.evaluate(() => document.documentElement.hasAttribute("data-classic-scrollbars"));

    const hidden = await openPage("light");
    expect(await classic(hidden.page)).toBe(false);
    expect(await scrollerWidth(hidden.page)).toBe(0);
    await hidden.page.close();

    const { page, problems } = await openPage("dark", roomyBrowser);
    expect(await classic(page)).toBe(true);
    expect(await scrollerWidth(page)).toBe(10);
    // Found again when the window gets the focus.
    await page.evaluate(() => {
      document.documentElement.removeAttribute("data-classic-scrollbars");
      window.dispatchEvent(new Event("focus"));
    });
    expect(await classic(page)).toBe(true);
    expect(await page.evaluate(() => document.querySelectorAll(".scrollbar-probe").length)).toBe(0);

    await page.evaluate(() => {
      const scroller = document.createElement("div");
      scroller.style.cssText = "position:absolute;left:300px;top:100px;width:300px;height:200px;overflow:auto";
      scroller.innerHTML = `<div style="height:1000px;width:1000px"></div>`;
      document.querySelector(".page")!.appendChild(scroller);
    });
    const png = await page.screenshot();
    writeFileSync(join(screenshotFolder(), "scrollbars-dark.png"), png);
    expect(distinctColours(decodePng(png))).toBeGreaterThan(8);
    expect(problems).toEqual([]);
    await page.close();
  });
});
