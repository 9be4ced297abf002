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

export type DrawerName = "inbox" | "folders" | "tasks" | "archive" | "info";

export interface AppContextValue extends AppSnapshot {
  controller: AppController;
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

export function AppProvider({
  children,
  controller: given,
}: {
  children: ReactNode;
  controller?: AppController;
}) {
  const [controller] = useState(() => given ?? new AppController());
  const snapshot = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.snapshot(),
  );
  const drawers = useDrawerState();
  const { closeDrawer } = drawers;

  useEffect(() => {
    controller.setHooks({ resetWorkspace: closeDrawer });
  }, [controller, closeDrawer]);

  useEffect(() => {
    const stop = controller.listen();
    void controller.restoreLastVault();
    return stop;
  }, [controller]);

  const value = useMemo<AppContextValue>(
    () => ({
      ...snapshot,
      controller,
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
    }),
    [snapshot, controller],
  );

  return (
    <AppContext.Provider value={value}>
      <DrawerContext.Provider value={drawers}>{children}</DrawerContext.Provider>
    </AppContext.Provider>
  );
}
