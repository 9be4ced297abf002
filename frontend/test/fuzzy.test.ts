import { describe, expect, it } from "vitest";
import { foldText, fuzzyScore } from "../src/search/fuzzy";

describe("fuzzyScore", () => {
  it.each([
    ["", "anything", 1],
    ["Projects", "projects", 1000],
    ["proj", "Projects", 504],
    ["ject", "Projects", 204],
    ["pjs", "Projects", 3],           // p, j, s found apart
    ["prj", "Projects", 1 + 3 + 1],   // r follows p
    ["pzx", "Projects", 0],
    ["cafe", "Café", 1000],
    ["strasse", "Straße", 1000],
    ["oe", "Œuvre", 502],
    ["lodz", "Łódź", 1000],
    ["þ", "Thing", 502],
  ])("%j in %j → %i", (query, target, score) => {
    expect(fuzzyScore(query, target)).toBe(score);
  });

  it("folds accents, case and written-out letters", () => {
    expect(foldText("Ærø Straße İı Ðð")).toBe("aero strasse ii dd");
  });

  it("stays linear on a long crafted target", () => {
    const target = "a".repeat(200_000) + "b";
    expect(fuzzyScore("a".repeat(1000) + "c", target)).toBe(0);
  });
});
