// The main window: the restoring, welcome or workspace screen under the
// overlays, the window-wide keys and the actions the palette and menus
// run.
import { useCallback, useEffect, useMemo, useState } from "react";
import { ToastView } from "../components/ToastView";
import { AppProvider, useApp, useDrawer } from "../app/AppProvider";
import { runPaletteCommand, type ActionContext } from "../app/actions";
import { readEditorPrefs, writeEditorPref, type EditorPrefs } from "../app/editorPrefs";
import { acceleratorSymbols } from "../app/keys";
import { systemPrefersDark, toggledPreference } from "../app/theme";
import { useTheme, type MainTheme } from "../app/useTheme";
import { backend } from "../shell/backend";
import { listenShellEvent, useUiEvent, uiEvents } from "../shell/events";
import type { FindOpen } from "../shell/records";
import { showError, showToast } from "../shell/toasts";
import type { TabsController } from "../app/tabsController";
import { RestoringScreen, WelcomeScreen } from "../screens/WelcomeScreen";
import { Workspace } from "../screens/Workspace";
import { MainPalette, usePaletteRequests } from "../palette/MainPalette";
import type { NoteChoice } from "../palette/SearchPalette";

// Tells the person once per start that a global shortcut could not be
// registered because another program holds it.
function useShortcutLaunchFailures(): void {
  useEffect(() => {
    const warn = (shortcut: string | null, what: string) => {
      if (shortcut === null) return;
      showToast(
        `${acceleratorSymbols(shortcut)} is taken by another app, so ${what} has no shortcut. ` +
          "Choose a different one in Settings.",
        "warn",
        { persistent: true },
      );
    };
    backend.captureShortcut.takeLaunchFailure().then((s) => warn(s, "Quick Capture"), () => {});
    backend.findShortcut.takeLaunchFailure().then((s) => warn(s, "Find"), () => {});
  }, []);
}

// A note chosen in a palette opens at its line when one is given, else in a
// new tab when asked, else in the active tab.
function openChosenNote(tabs: TabsController, path: string, choice: NoteChoice): void {
  const opening =
    choice.line !== null
      ? tabs.openNoteAtLine(path, choice.line, choice.lineText ?? "", choice.newTab)
      : choice.newTab
        ? tabs.openNoteInNewTab(path)
        : tabs.openNoteInActiveTab(path);
  opening.catch((failure: unknown) => showError(failure));
}

// A note chosen in the find panel opens here, at its line when one is given.
// With no vault open there is nothing to open it in.
function useFindOpen(tabs: TabsController, vaultOpen: () => boolean): void {
  useEffect(() => {
    const stop = listenShellEvent<FindOpen>("velmo:find-open", ({ payload }) => {
      if (vaultOpen()) openChosenNote(tabs, payload.path, payload);
    });
    return stop;
  }, [tabs, vaultOpen]);
}

interface WindowState {
  zen: boolean;
  setZen: (zen: boolean | ((zen: boolean) => boolean)) => void;
  settingsOpen: boolean;
  helpOpen: boolean;
  editorPrefs: EditorPrefs;
  setEditorPref: (name: keyof EditorPrefs, value: boolean) => void;
}

function useWindowKeys({ zen, setZen }: WindowState): void {
  const { getDrawer, closeDrawer } = useDrawer();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (getDrawer() !== null) {
        closeDrawer();
        event.preventDefault();
      } else if (zen) {
        setZen(false);
        event.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [zen, setZen, getDrawer, closeDrawer]);
}

function Screens({ theme, windowState }: { theme: MainTheme; windowState: WindowState }) {
  const app = useApp();
  const drawers = useDrawer();
  useWindowKeys(windowState);
  useShortcutLaunchFailures();
  const palette = usePaletteRequests();

  const context = useMemo<ActionContext>(
    () => ({
      vaultOpen: app.vault !== null,
      currentNotePath: app.currentNote?.path ?? null,
      openDrawer: drawers.openDrawer,
      toggleDrawer: drawers.toggleDrawer,
      toggleZen: () => windowState.setZen((zen) => !zen),
      openSettings: () => {},
      openHelp: () => {},
      toggleTheme: () =>
        theme.setPreference(toggledPreference(theme.preference, systemPrefersDark())),
      toggleLineHighlight: () =>
        windowState.setEditorPref(
          "activeLineHighlight",
          !windowState.editorPrefs.activeLineHighlight,
        ),
      rescanVault: app.rescanVault,
      openCreatedNote: (path) => app.tabsController.openNoteInNewTab(path),
      back: () => void app.tabsController.goBack(),
      forward: () => void app.tabsController.goForward(),
      closeTab: () => void app.tabsController.closeActiveTab(),
      nextTab: () => app.tabsController.nextTab(),
      previousTab: () => app.tabsController.previousTab(),
      openPalette: palette.open,
    }),
    [app, drawers, theme, windowState, palette.open],
  );
  useUiEvent(uiEvents.command, (id) => void runPaletteCommand(id, context));
  const { controller } = app;
  const vaultOpen = useCallback(() => controller.snapshot().vault !== null, [controller]);
  useFindOpen(app.tabsController, vaultOpen);

  // Zen closes the open drawer.
  const { zen } = windowState;
  const { closeDrawer } = drawers;
  useEffect(() => {
    if (zen) closeDrawer();
  }, [zen, closeDrawer]);

  let screen = <WelcomeScreen theme={theme.theme} />;
  if (app.vault) screen = <Workspace zen={windowState.zen} />;
  else if (app.vaultRestoring) screen = <RestoringScreen />;
  return (
    <>
      {screen}
      <MainPalette requests={palette}
                   onSelectNote={(path, choice) => openChosenNote(app.tabsController, path, choice)} />
    </>
  );
}

function MainWindowFrame() {
  const theme = useTheme();
  const [zen, setZen] = useState(false);
  const [editorPrefs, setEditorPrefs] = useState(readEditorPrefs);
  const windowState = useMemo<WindowState>(
    () => ({
      zen,
      setZen,
      settingsOpen: false,
      helpOpen: false,
      editorPrefs,
      setEditorPref: (name, value) => {
        writeEditorPref(name, value);
        setEditorPrefs((prefs) => ({ ...prefs, [name]: value }));
      },
    }),
    [zen, editorPrefs],
  );
  return (
    <div className="velmo-body">
      <Screens theme={theme} windowState={windowState} />
      <ToastView />
    </div>
  );
}

export function MainWindow() {
  return (
    <AppProvider>
      <MainWindowFrame />
    </AppProvider>
  );
}
