// The main window's application state for its screens: `AppProvider` holds
// one controller for the page's lifetime and `useApp` reads it. The open
// drawer lives in a context of its own, so that only the screens that show
// drawers re-render when it changes.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { AppController, rescanVault, type AppSnapshot } from "./appController";
import { writeRecentNotes } from "./storage";
import { canGoBack, canGoForward, type Tab } from "./tabModel";
import { TabsController } from "./tabsController";

export type DrawerName = "inbox" | "folders" | "tasks" | "archive" | "info";

export interface AppContextValue extends AppSnapshot {
  controller: AppController;
  tabsController: TabsController;
  tabs: readonly Tab[];
  activeTabId: string | null;
  canGoBack: boolean;
  canGoForward: boolean;
  openVault: (path: string) => Promise<void>;
  closeVault: () => Promise<void>;
  removeRecentVault: (path: string) => void;
  refreshFolders: () => Promise<void>;
  refreshAllNotes: AppController["refreshAllNotes"];
  refreshInboxCount: () => Promise<void>;
  refreshTasksCount: () => Promise<void>;
  getVaultGen: () => number;
  searchNotes: AppController["searchNotes"];
  getBacklinks: AppController["getBacklinks"];
  getNotesInFolder: AppController["getNotesInFolder"];
  rescanVault: () => Promise<void>;
  colorOfFolder: (path: string) => string;
  colorOfNote: (path: string) => string;
  inkOfNote: (path: string) => string;
  setFolderColor: (path: string, color: string | null) => Promise<void>;
  refreshFolderColors: () => Promise<void>;
  clearFolderColors: () => void;
}

export interface DrawerContextValue {
  drawer: DrawerName | null;
  openDrawer: (name: DrawerName) => void;
  closeDrawer: () => void;
  toggleDrawer: (name: DrawerName) => void;
  getDrawer: () => DrawerName | null;
}

const AppContext = createContext<AppContextValue | null>(null);
const DrawerContext = createContext<DrawerContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be used within AppProvider");
  return value;
}

export function useDrawer(): DrawerContextValue {
  const value = useContext(DrawerContext);
  if (!value) throw new Error("useDrawer must be used within AppProvider");
  return value;
}

function useDrawerState(): DrawerContextValue {
  const [drawer, setDrawer] = useState<DrawerName | null>(null);
  const current = useRef<DrawerName | null>(null);
  const set = useCallback((name: DrawerName | null) => {
    current.current = name;
    setDrawer(name);
  }, []);
  return useMemo(
    () => ({
      drawer,
      openDrawer: (name: DrawerName) => set(name),
      closeDrawer: () => set(null),
      toggleDrawer: (name: DrawerName) => set(current.current === name ? null : name),
      getDrawer: () => current.current,
    }),
    [drawer, set],
  );
}

// The tabs of `controller`'s vault.
function tabsFor(controller: AppController): TabsController {
  return new TabsController({
    vaultPath: () => controller.snapshot().vault?.path ?? null,
    recentNotes: () => controller.snapshot().recentNotes,
    setRecentNotes: (notes) => {
      const vault = controller.snapshot().vault;
      if (vault) writeRecentNotes(vault.path, notes);
      controller.setRecentNotes([...notes]);
    },
    // Until the editors land nothing waits to be saved.
    flushAllPendingSaves: async () => {},
    flushPendingSave: async () => {},
    discardPendingSave: () => {},
    refreshAfterAdopt: () => {
      void controller.refreshAllNotes();
      controller.refreshInboxCount().catch(() => {});
    },
    now: () => Date.now(),
  });
}

export function AppProvider({
  children,
  controller: given,
}: {
  children: ReactNode;
  controller?: AppController;
}) {
  const [controller] = useState(() => given ?? new AppController());
  const [tabsController] = useState(() => tabsFor(controller));
  const snapshot = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.snapshot(),
  );
  const tabState = useSyncExternalStore(
    (listener) => tabsController.subscribe(listener),
    () => tabsController.snapshot(),
  );
  const drawers = useDrawerState();
  const { closeDrawer } = drawers;

  useEffect(() => {
    controller.setHooks({
      resetWorkspace: () => {
        tabsController.reset();
        closeDrawer();
      },
      openTabs: () =>
        tabsController.snapshot().tabs.map((tab) => ({ path: tab.path, hash: tab.note?.hash ?? null })),
      openNoteInNewTab: (path) => tabsController.openNoteInNewTab(path),
    });
  }, [controller, tabsController, closeDrawer]);

  // The active tab's note is the page's current note.
  const activeNote =
    tabState.tabs.find((tab) => tab.id === tabState.activeTabId)?.note ?? null;
  useEffect(() => controller.setCurrentNote(activeNote), [controller, activeNote]);

  useEffect(() => {
    const stop = controller.listen();
    void controller.restoreLastVault();
    return stop;
  }, [controller]);

  const value = useMemo<AppContextValue>(
    () => ({
      ...snapshot,
      controller,
      tabsController,
      tabs: tabState.tabs,
      activeTabId: tabState.activeTabId,
      canGoBack: canGoBack(tabState.history),
      canGoForward: canGoForward(tabState.history),
      openVault: (path) => controller.openVault(path),
      closeVault: () => controller.closeVault(),
      removeRecentVault: (path) => controller.removeRecentVault(path),
      refreshFolders: () => controller.refreshFolders(),
      refreshAllNotes: (tree) => controller.refreshAllNotes(tree),
      refreshInboxCount: () => controller.refreshInboxCount(),
      refreshTasksCount: () => controller.refreshTasksCount(),
      getVaultGen: () => controller.getVaultGen(),
      searchNotes: (query) => controller.searchNotes(query),
      getBacklinks: (path) => controller.getBacklinks(path),
      getNotesInFolder: (folder) => controller.getNotesInFolder(folder),
      rescanVault,
      colorOfFolder: (path) => controller.colorOfFolder(path),
      colorOfNote: (path) => controller.colorOfNote(path),
      inkOfNote: (path) => controller.inkOfNote(path),
      setFolderColor: (path, color) => controller.setFolderColor(path, color),
      refreshFolderColors: () => controller.refreshFolderColors(),
      clearFolderColors: () => controller.clearFolderColors(),
    }),
    [snapshot, controller, tabsController, tabState],
  );

  return (
    <AppContext.Provider value={value}>
      <DrawerContext.Provider value={drawers}>{children}</DrawerContext.Provider>
    </AppContext.Provider>
  );
}
