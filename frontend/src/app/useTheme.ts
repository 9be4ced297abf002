// The theme of the main window and of the panels: the shared preference,
// applied to the page and to the native window, kept in step across the
// three windows through "velmo:prefs-changed".
import { useCallback, useEffect, useState } from "react";
import { appWindow } from "../shell/backend";
import { dispatchUiEvent, emitShellEvent, listenShellEvent, onUiEvent, uiEvents } from "../shell/events";
import {
  applyTheme,
  nudgeScrollbars,
  readThemePreference,
  storeThemePreference,
  systemPrefersDark,
  themeInEffect,
  watchSystemAppearance,
  parseThemePreference,
  type Theme,
  type ThemePreference,
} from "./theme";

export const kPrefsChangedEvent = "velmo:prefs-changed";

// Asks the shell to draw the window in `theme` (null follows the system).
// The window keeps its look when the shell cannot.
function setWindowTheme(theme: Theme | null): void {
  appWindow.setTheme(theme).catch(() => {});
}

function useSystemDark(): boolean {
  const [dark, setDark] = useState(() => systemPrefersDark());
  useEffect(() => watchSystemAppearance(setDark), []);
  return dark;
}

export interface MainTheme {
  preference: ThemePreference;
  setPreference: (preference: ThemePreference) => void;
  theme: Theme;
}

// The main window's theme: its setter stores the preference and tells the
// other windows.
export function useTheme(): MainTheme {
  const [preference, setPreference] = useState(readThemePreference);
  const systemDark = useSystemDark();
  const theme = themeInEffect(preference, systemDark);

  useEffect(() => {
    storeThemePreference(preference);
    emitShellEvent(kPrefsChangedEvent, { theme: preference }).catch(() => {});
  }, [preference]);

  useEffect(() => {
    const resend = () =>
      emitShellEvent(kPrefsChangedEvent, { theme: readThemePreference() }).catch(() => {});
    return onUiEvent(uiEvents.editorPrefsChanged, resend);
  }, []);

  useEffect(() => {
    applyTheme(theme);
    setWindowTheme(theme);
    nudgeScrollbars();
  }, [theme]);

  return { preference, setPreference: useCallback((p) => setPreference(p), []), theme };
}

// A panel's theme: follows the shared preference as the main window and
// other windows change it.
export function usePanelTheme(): Theme {
  const [preference, setPreference] = useState(readThemePreference);
  const systemDark = useSystemDark();
  const theme = themeInEffect(preference, systemDark);

  useEffect(() => {
    const reread = () => {
      setPreference(readThemePreference());
      dispatchUiEvent(uiEvents.editorPrefsChanged);
    };
    window.addEventListener("focus", reread);
    window.addEventListener("storage", reread);
    const stop = listenShellEvent<{ theme?: unknown }>(kPrefsChangedEvent, ({ payload }) => {
      const given = payload?.theme;
      setPreference(typeof given === "string" ? parseThemePreference(given) : readThemePreference());
      dispatchUiEvent(uiEvents.editorPrefsChanged);
    });
    return () => {
      window.removeEventListener("focus", reread);
      window.removeEventListener("storage", reread);
      stop();
    };
  }, []);

  useEffect(() => {
    applyTheme(theme);
    setWindowTheme(preference === "system" ? null : preference);
  }, [theme, preference]);

  return theme;
}
