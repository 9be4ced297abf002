// What the main window shows with no vault open: create one, open a folder
// of notes, or pick a recent vault. While the last vault re-opens at start,
// only the title row shows.
import { useApp } from "../app/AppProvider";
import { kVaultNotFoundText } from "../app/appController";
import type { Theme } from "../app/theme";
import { useVaultFlows } from "../app/useVaultFlows";
import { lastSegment } from "../app/vaultPromptText";
import { showError } from "../shell/toasts";
import { TitleRow } from "../ui/WindowButtons";

export function RestoringScreen() {
  return (
    <div className="welcome welcome--restoring">
      <TitleRow />
    </div>
  );
}

const kLockupInk: Record<Theme, string> = { light: "#37352F", dark: "#FAFAF7" };

function Lockup({ theme }: { theme: Theme }) {
  const ink = kLockupInk[theme];
  return (
    <svg className="welcome__lockup" role="img" aria-label="Velmo" viewBox="0 0 168 48" width="168" height="48">
      <title>Velmo</title>
      <rect x="2" y="6" width="36" height="36" rx="9" fill="none" stroke={ink} strokeWidth="3" />
      <path d="M11 16 L20 33 L29 16" fill="none" stroke={ink} strokeWidth="3.4" strokeLinecap="round" strokeLinejoin="round" />
      <text x="50" y="35" fill={ink} fontFamily="Inter, sans-serif" fontSize="29" fontWeight="650" letterSpacing="-0.6">
        Velmo
      </text>
    </svg>
  );
}

function RecentVaults() {
  const { recentVaults, openVault, removeRecentVault } = useApp();
  if (recentVaults.length === 0) return null;
  const open = (path: string) =>
    openVault(path).catch((failure: unknown) => {
      console.error("Failed to open recent vault:", failure);
      showError(failure, { VAULT_NOT_FOUND: kVaultNotFoundText(path) });
    });
  return (
    <section className="welcome__recent">
      <h2 className="welcome__recent-label">Recent</h2>
      <ul className="welcome__recent-list">
        {recentVaults.map((path) => {
          const name = lastSegment(path);
          return (
            <li key={path} className="welcome__recent-row">
              <button type="button" className="welcome__recent-open" title={path} onClick={() => void open(path)}>
                <span className="welcome__recent-name">{name}</span>
                <span className="welcome__recent-path">{path}</span>
              </button>
              <button
                type="button"
                className="welcome__recent-remove"
                title="Remove from recents"
                aria-label={`Remove ${name} from recents`}
                onClick={() => removeRecentVault(path)}
              >
                ×
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function WelcomeScreen({ theme }: { theme: Theme }) {
  const flows = useVaultFlows();
  return (
    <div className="welcome">
      <TitleRow />
      <div className="welcome__column">
        <Lockup theme={theme} />
        <p className="welcome__subtitle">A faster, more opinionated markdown editor</p>
        <button
          type="button"
          className="welcome__button welcome__button--primary"
          disabled={flows.busy}
          onClick={() => void flows.createVault()}
        >
          Create a new vault
        </button>
        <p className="welcome__hint">
          A <code className="welcome__path">Velmo</code> folder in Documents.{" "}
          <button
            type="button"
            className="welcome__link"
            disabled={flows.busy}
            onClick={() => void flows.createElsewhere()}
          >
            Somewhere else…
          </button>
        </p>
        <button
          type="button"
          className="welcome__button"
          disabled={flows.busy}
          onClick={() => void flows.chooseFolder()}
        >
          Open a folder of notes…
        </button>
        <p className="welcome__hint welcome__hint--small">
          Your notes stay plain Markdown files on your disk. A vault made by another Markdown notes
          app opens as it is.
        </p>
        {flows.prompt}
        <RecentVaults />
      </div>
    </div>
  );
}
