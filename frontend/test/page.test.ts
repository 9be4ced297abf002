// The page markup's own behaviour: the first-frame theme script and the
// critical colour tokens it repeats from the style sheet.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { windowKind } from "../src/router";

const page = readFileSync(new URL("../index.html", import.meta.url), "utf8");
const styleSheet = readFileSync(new URL("../src/styles/tokens.css", import.meta.url), "utf8");

// The text of the page's one classic inline script.
function themeScript(): string {
  const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  expect(scripts).toHaveLength(1);
  return scripts[0];
}

// Runs the theme script against a stored preference and a system appearance;
// answers the data-theme it set, or null.
function runTheme(stored: string | null | Error, systemDark: boolean | Error): string | null {
  let theme: string | null = null;
  const localStorage = {
    getItem(key: string) {
      expect(key).toBe("velmo.theme");
      if (stored instanceof Error) throw stored;
      return stored;
    },
  };
  const matchMedia = (query: string) => {
    expect(query).toBe("(prefers-color-scheme: dark)");
    if (systemDark instanceof Error) throw systemDark;
    return { matches: systemDark };
  };
  const document = {
    documentElement: {
      setAttribute(name: string, value: string) {
        expect(name).toBe("data-theme");
        theme = value;
      },
    },
  };
  new Function("localStorage", "matchMedia", "document", themeScript())(
    localStorage,
    matchMedia,
    document,
  );
  return theme;
}

describe("the first-frame theme script", () => {
  it.each([
    [null, false, "light"],
    [null, true, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["blue", true, "dark"],
    ["blue", false, "light"],
  ] as const)("preference %s with a dark system %s gives %s", (stored, dark, expected) => {
    expect(runTheme(stored, dark)).toBe(expected);
  });

  it("ignores storage or a media query that fails", () => {
    expect(runTheme(new Error("storage denied"), true)).toBeNull();
    expect(runTheme(null, new Error("no media queries"))).toBeNull();
    expect(runTheme("dark", new Error("not asked"))).toBe("dark");
  });

  it("comes before every style sheet and module of the page", () => {
    const at = page.indexOf("<script>");
    expect(at).toBeGreaterThan(0);
    expect(page.indexOf("<style")).toBeGreaterThan(at);
    expect(page.indexOf('<script type="module"')).toBeGreaterThan(at);
  });
});

// The custom properties of the first rule whose selector is `selector`.
function tokens(css: string, selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  expect(start).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf("}", start));
  const out = new Map<string, string>();
  for (const m of body.matchAll(/(--[\w-]+|color-scheme):\s*([^;]+);/g)) {
    out.set(m[1], m[2].trim().toLowerCase());
  }
  return out;
}

describe("the critical colour tokens", () => {
  const critical = [
    "color-scheme", "--app-bg", "--writing-surface", "--sidebar", "--tab-bar",
    "--surface-overlay", "--text-primary", "--text-muted", "--text-disabled",
    "--folder-neutral", "--accent", "--focus-ring", "--border", "--border-strong",
  ];

  it.each([":root", ':root[data-theme="dark"]'])("match the style sheet's under %s", (selector) => {
    const inPage = tokens(page, selector);
    const inSheet = tokens(styleSheet, selector);
    expect([...inPage.keys()].sort()).toEqual([...critical].sort());
    for (const name of critical) expect(inPage.get(name), name).toBe(inSheet.get(name));
  });
});

describe("the router", () => {
  it.each([
    ["", "main"],
    ["?find", "find"],
    ["?capture", "capture"],
    ["?capture&find", "capture"],
    ["?other=1", "main"],
  ] as const)("sends %j to the %s window", (search, kind) => {
    expect(windowKind(search)).toBe(kind);
  });
});
