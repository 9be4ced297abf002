// The workspace of an open vault: the title bar over the row of the rail,
// the drawers and the page, where the open tabs' editors are. Drawers
// fill it as their screens land.
import { useApp } from "../app/AppProvider";
import { lastSegment } from "../app/vaultPromptText";
import { EditorArea } from "./EditorArea";
import { TitleBar } from "./TitleBar";

export function Workspace({ zen }: { zen: boolean }) {
  const { vault, allNotes, tabs } = useApp();
  if (!vault) return null;
  return (
    <div className={zen ? "workspace zen" : "workspace"}>
      <TitleBar />
      <div className="workspace__row">
        <nav className="rail" />
        <main className="page">
          {tabs.length === 0 ? (
            <div className="page__empty">
              <p className="page__wordmark">{lastSegment(vault.path)}</p>
              <p className="page__count">
                {allNotes.length === 1 ? "1 note" : `${allNotes.length} notes`}
              </p>
            </div>
          ) : (
            <EditorArea />
          )}
        </main>
      </div>
    </div>
  );
}
