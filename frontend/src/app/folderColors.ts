// Folder colours: the ids a folder may carry, the rule that assigns one to
// every folder without a choice, and how an id becomes the style values
// the screens paint with in both themes.
import type { FolderNode } from "../shell/records";

export const kHues = [
  "red", "orange", "amber", "yellow", "lime", "green",
  "teal", "cyan", "blue", "indigo", "purple", "pink",
] as const;
export const kTones = ["soft", "clear", "deep", "muted"] as const;

// The picker's colours: every tone of every hue, then the four greys.
export const kPaletteColors: readonly string[] = [
  ...kTones.flatMap((tone) => kHues.map((hue) => `${tone}-${hue}`)),
  ...kTones.map((tone) => `${tone}-grey`),
];

const kNeutralColors: readonly string[] = [
  "red", "orange", "yellow", "green", "teal", "blue", "purple", "pink",
].map((hue) => `neutral-${hue}`);

const kAssignHues = [
  "red", "blue", "green", "amber", "purple", "teal",
  "orange", "indigo", "lime", "pink", "cyan", "yellow",
] as const;

// The order folders without a choice take colours in.
export const kDefaultOrder: readonly string[] = ["clear", "deep", "soft", "muted"].flatMap(
  (tone) => kAssignHues.map((hue) => `${tone}-${hue}`),
);

const kPalette = new Set(kPaletteColors);
const kNeutral = new Set(kNeutralColors);
const kCustom = /^#[0-9a-f]{6}$/;

export function isPaletteColor(id: string): boolean {
  return kPalette.has(id);
}

export function isCustomColor(id: string): boolean {
  return kCustom.test(id);
}

export function isValidColor(id: unknown): id is string {
  return typeof id === "string" && (kPalette.has(id) || kNeutral.has(id) || kCustom.test(id));
}

// The words for a colour in the picker ("Soft red", "Custom #12ab34").
export function colourLabel(id: string): string {
  if (isCustomColor(id)) return `Custom ${id}`;
  const dash = id.indexOf("-");
  if (dash < 0) return id;
  return id.charAt(0).toUpperCase() + id.slice(1, dash) + " " + id.slice(dash + 1);
}

const kToneOrderForChildren = ["deep", "soft", "muted", "clear"] as const;

// Every folder of `tree` with its colour: its stored choice when valid,
// the Inbox's and the Archive's own, a tone of its parent's hue, else the
// next unused colour of the default order.
export function assignFolderColors(
  tree: readonly FolderNode[],
  stored: Readonly<Record<string, string>>,
): Map<string, string> {
  const used = new Set(Object.values(stored).filter((id) => isValidColor(id)));
  const assigned = new Map<string, string>();

  const pick = (folder: FolderNode, index: number, parent: string | null): string => {
    const choice = stored[folder.path];
    if (isValidColor(choice)) return choice;
    if (folder.path === "Inbox") return "muted-blue";
    if (folder.path === "Archive" || folder.path === ".archive") return "muted-grey";
    if (parent !== null && isPaletteColor(parent)) {
      const hue = parent.slice(parent.indexOf("-") + 1);
      for (const tone of kToneOrderForChildren) {
        const id = `${tone}-${hue}`;
        if (id !== parent && !used.has(id)) return id;
      }
    }
    return kDefaultOrder.find((id) => !used.has(id)) ?? kDefaultOrder[index % kDefaultOrder.length];
  };

  // Depth first, siblings in the tree's order; an explicit stack bounds the
  // walk by the tree's size, however deep it is nested.
  const stack: { folder: FolderNode; index: number; parent: string | null }[] = [];
  const pushLevel = (level: readonly FolderNode[], parent: string | null) => {
    for (let i = level.length - 1; i >= 0; i--) stack.push({ folder: level[i], index: i, parent });
  };
  pushLevel(tree, null);
  while (stack.length > 0) {
    const { folder, index, parent } = stack.pop()!;
    const id = pick(folder, index, parent);
    used.add(id);
    assigned.set(folder.path, id);
    pushLevel(folder.children ?? [], id);
  }
  return assigned;
}

// The folder of a note: its path up to the last "/", "" at the top level.
export function folderOfNote(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

// The style variable names of a colour: the mark (dots, bars) and the ink
// (text). A custom colour's are defined at run time.
export function colorVariables(id: string | undefined): { mark: string; ink: string } {
  if (id === undefined || !isValidColor(id)) return { mark: "--folder-neutral", ink: "--folder-neutral" };
  if (isCustomColor(id)) {
    const hex = id.slice(1);
    return { mark: `--fc-x-${hex}`, ink: `--fci-x-${hex}` };
  }
  return { mark: `--fc-${id}`, ink: `--fci-${id}` };
}

// --- Custom colours -------------------------------------------------------

export interface Oklch {
  l: number;
  c: number;
  h: number;
}

function linear(channel: number): number {
  const v = channel / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

// A "#rrggbb" colour's Oklab lightness, chroma and hue angle (degrees).
export function hexToOklch(hex: string): Oklch {
  const r = linear(parseInt(hex.slice(1, 3), 16));
  const g = linear(parseInt(hex.slice(3, 5), 16));
  const b = linear(parseInt(hex.slice(5, 7), 16));
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  let h = (Math.atan2(B, A) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { l: L, c: Math.hypot(A, B), h };
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function oklchText(l: number, c: number, h: number): string {
  return `oklch(${l.toFixed(3)} ${c.toFixed(3)} ${h.toFixed(1)})`;
}

// The one rule line that defines a custom colour's four values.
export function customColorRules(id: string): string {
  const hex = id.slice(1);
  const { l, c: chroma, h } = hexToOklch(id);
  const c = Math.min(chroma, 0.16);
  const value = (low: number, high: number) => oklchText(clamp(l, low, high), c, h);
  return (
    `:root{--fc-x-${hex}:${value(0.45, 0.78)};--fci-x-${hex}:${value(0.4, 0.58)}}` +
    `[data-theme='dark']{--fc-x-${hex}:${value(0.58, 0.85)};--fci-x-${hex}:${value(0.7, 0.86)}}`
  );
}

const kCustomStyleId = "folder-custom-colors";
const written = new WeakMap<Document, Set<string>>();

// Defines a custom colour's values in the page once.
export function ensureCustomColor(id: string, doc: Document = document): void {
  if (!isCustomColor(id)) return;
  let done = written.get(doc);
  if (!done) written.set(doc, (done = new Set()));
  if (done.has(id)) return;
  done.add(id);
  let style = doc.getElementById(kCustomStyleId);
  if (!style) {
    style = doc.createElement("style");
    style.id = kCustomStyleId;
    doc.head.appendChild(style);
  }
  style.appendChild(doc.createTextNode(customColorRules(id) + "\n"));
}

// The style value for the mark or ink of colour `id`, defining a custom
// colour's values first.
export function colorValue(id: string | undefined, which: "mark" | "ink"): string {
  if (id !== undefined && isCustomColor(id) && typeof document !== "undefined") ensureCustomColor(id);
  return `var(${colorVariables(id)[which]})`;
}
