// The workspace of an open vault: the title bar over the rail and the page.
// Tabs, drawers and the editor fill it as their screens land; until then
// the page shows the vault's name and size.
import { useApp } from "../app/AppProvider";
import { lastSegment } from "../app/vaultPromptText";
import { TitleRow } from "../ui/WindowButtons";

export function Workspace({ zen }: { zen: boolean }) {
  const { vault, allNotes } = useApp();
  if (!vault) return null;
  return (
    <div className={zen ? "workspace zen" : "workspace"}>
      <header className="titlebar">
        <TitleRow />
      </header>
      <main className="page">
        <div className="page__empty">
          <p className="page__wordmark">{lastSegment(vault.path)}</p>
          <p className="page__count">
            {allNotes.length === 1 ? "1 note" : `${allNotes.length} notes`}
          </p>
        </div>
      </main>
    </div>
  );
}
