// The theme preference shared by the three windows ("velmo.theme" in local
// storage) and the theme in effect.
import { readItem, writeItem } from "./storage";

export type ThemePreference = "light" | "dark" | "system";
export type Theme = "light" | "dark";

export const kThemeKey = "velmo.theme";

// Anything but the three words, or storage that cannot be read, counts as
// "system".
export function parseThemePreference(value: string | null): ThemePreference {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

export function readThemePreference(): ThemePreference {
  return parseThemePreference(readItem(kThemeKey));
}

export function storeThemePreference(preference: ThemePreference): void {
  writeItem(kThemeKey, preference);
}

export function themeInEffect(preference: ThemePreference, systemDark: boolean): Theme {
  if (preference === "system") return systemDark ? "dark" : "light";
  return preference;
}

// The preference the theme command switches to: the opposite of what shows.
export function toggledPreference(preference: ThemePreference, systemDark: boolean): Theme {
  return themeInEffect(preference, systemDark) === "dark" ? "light" : "dark";
}

const kDarkQuery = "(prefers-color-scheme: dark)";

export function systemPrefersDark(win: Window = window): boolean {
  return win.matchMedia?.(kDarkQuery).matches ?? false;
}

// Calls `onChange` whenever the system appearance changes, until the
// returned function is called.
export function watchSystemAppearance(onChange: (dark: boolean) => void, win: Window = window) {
  const query = win.matchMedia?.(kDarkQuery);
  if (!query) return () => {};
  const listener = (event: MediaQueryListEvent) => onChange(event.matches);
  query.addEventListener("change", listener);
  return () => query.removeEventListener("change", listener);
}

// Sets "data-theme" on the page's root element.
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.setAttribute("data-theme", theme);
}

// Makes the web view repaint its scroll bars in the new colours: the
// attribute is set on the next frame and removed on the frame after.
export function nudgeScrollbars(root: HTMLElement = document.documentElement): void {
  requestAnimationFrame(() => {
    root.setAttribute("data-scrollbar-nudge", "");
    requestAnimationFrame(() => root.removeAttribute("data-scrollbar-nudge"));
  });
}
