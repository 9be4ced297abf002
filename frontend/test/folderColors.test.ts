// @vitest-environment happy-dom
// Folder colours: the assignment rule, the picker's words and custom
// colours' style values.
import { describe, expect, it } from "vitest";
import {
  assignFolderColors,
  colorValue,
  colourLabel,
  customColorRules,
  kDefaultOrder,
  kPaletteColors,
} from "../src/app/folderColors";
import type { FolderNode } from "../src/shell/records";

function folder(path: string, children: FolderNode[] = []): FolderNode {
  return { name: path.split("/").pop()!, path, isSystemFolder: false, noteCount: 0, children };
}

describe("assigning colours", () => {
  it("gives a new vault's top level its fixed and default colours", () => {
    const tree = ["Inbox", "Projects", "Ideas", "Archive"].map((p) => folder(p));
    expect([...assignFolderColors(tree, {})]).toEqual([
      ["Inbox", "muted-blue"],
      ["Projects", "clear-red"],
      ["Ideas", "clear-blue"],
      ["Archive", "muted-grey"],
    ]);
  });

  it("lets subfolders echo the parent's hue, then falls back to the default order", () => {
    const tree = [folder("P", ["a", "b", "c", "d"].map((n) => folder(`P/${n}`)))];
    const colours = assignFolderColors(tree, {});
    expect(["P", "P/a", "P/b", "P/c", "P/d"].map((p) => colours.get(p))).toEqual([
      "clear-red", "deep-red", "soft-red", "muted-red", "clear-blue",
    ]);
  });

  it("keeps valid stored choices, ignores invalid ones and counts them as used", () => {
    const tree = ["A", "B", "C", "D"].map((p) => folder(p));
    const colours = assignFolderColors(tree, {
      A: "neutral-teal",
      B: "#ABCDEF",        // upper-case digits: no choice
      C: "clear-red",
      D: "#12ab34",
    });
    expect([...colours.values()]).toEqual(["neutral-teal", "clear-blue", "clear-red", "#12ab34"]);
  });

  it("wraps around the default order once every colour is used", () => {
    const stored = Object.fromEntries(kDefaultOrder.map((id, i) => [`used${i}`, id]));
    const colours = assignFolderColors([folder("x"), folder("y")], stored);
    expect([colours.get("x"), colours.get("y")]).toEqual([kDefaultOrder[0], kDefaultOrder[1]]);
  });

  it("walks a deeply nested tree without running out of stack", () => {
    let deepest = folder("d");
    for (let i = 0; i < 20_000; i++) deepest = folder(`d${i}`, [deepest]);
    expect(assignFolderColors([deepest], {}).size).toBe(20_001);
  });
});

describe("words and style values", () => {
  it("offers 52 colours with readable names", () => {
    expect(kPaletteColors).toHaveLength(52);
    expect(kPaletteColors.slice(0, 2)).toEqual(["soft-red", "soft-orange"]);
    expect(kPaletteColors.at(-1)).toBe("muted-grey");
    expect(colourLabel("soft-red")).toBe("Soft red");
    expect(colourLabel("#12ab34")).toBe("Custom #12ab34");
    expect(colourLabel("plain")).toBe("plain");
  });

  it("writes a custom colour's rules once, clamped per theme", () => {
    // Navy: L 0.272 raised to each floor, chroma 0.188 limited, hue 264.1°.
    expect(customColorRules("#000080")).toBe(
      ":root{--fc-x-000080:oklch(0.450 0.160 264.1);--fci-x-000080:oklch(0.400 0.160 264.1)}" +
        "[data-theme='dark']{--fc-x-000080:oklch(0.580 0.160 264.1);--fci-x-000080:oklch(0.700 0.160 264.1)}",
    );
    // Hand-checked Oklab values: red L 0.628 C 0.258 h 29.2°, green L 0.520
    // C 0.177 h 142.5°; chroma limited to 0.16, L kept within each range.
    expect(customColorRules("#ff0000")).toBe(
      ":root{--fc-x-ff0000:oklch(0.628 0.160 29.2);--fci-x-ff0000:oklch(0.580 0.160 29.2)}" +
        "[data-theme='dark']{--fc-x-ff0000:oklch(0.628 0.160 29.2);--fci-x-ff0000:oklch(0.700 0.160 29.2)}",
    );
    expect(customColorRules("#008000")).toBe(
      ":root{--fc-x-008000:oklch(0.520 0.160 142.5);--fci-x-008000:oklch(0.520 0.160 142.5)}" +
        "[data-theme='dark']{--fc-x-008000:oklch(0.580 0.160 142.5);--fci-x-008000:oklch(0.700 0.160 142.5)}",
    );
    expect(colorValue("#ff0000", "mark")).toBe("var(--fc-x-ff0000)");
    expect(colorValue("#ff0000", "ink")).toBe("var(--fci-x-ff0000)");
    const style = document.getElementById("folder-custom-colors")!;
    expect(style.textContent!.match(/--fc-x-ff0000:/g)).toHaveLength(2);
    expect(colorValue(undefined, "mark")).toBe("var(--folder-neutral)");
    expect(colorValue("soft-red", "ink")).toBe("var(--fci-soft-red)");
  });
});
