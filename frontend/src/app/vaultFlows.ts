// The steps that open or create a vault from a folder the person picks,
// with the prompt for a folder that looks too broad. Plain functions over
// injected operations, so that the welcome screen and the rail's vault
// menu share them and tests run them without a page.
import { backend, desktop } from "../shell/backend";
import type { VaultCandidate } from "../shell/records";
import { showError, showToast } from "../shell/toasts";
import type { FolderCounts } from "./vaultPromptText";

export interface VaultPromptRequest {
  path: string;
  counts: FolderCounts;
}

export interface VaultFlowPorts {
  chooseFolder(title: string): Promise<string | null>;
  checkFolder(path: string): Promise<VaultCandidate>;
  createVault(parent: string | null): Promise<string>;
  openVault(path: string): Promise<void>;
  showPrompt(request: VaultPromptRequest | null): void;
}

export const kOpenFolderTitle = "Open a folder of notes";
export const kCreateElsewhereTitle = "Choose where to create your vault";

export function defaultPorts(
  openVault: (path: string) => Promise<void>,
  showPrompt: (request: VaultPromptRequest | null) => void,
): VaultFlowPorts {
  return {
    chooseFolder: async (title) => {
      const chosen = await desktop.chooseFolder({ title });
      return typeof chosen === "string" ? chosen : null;
    },
    checkFolder: (path) => backend.vault.check(path),
    createVault: (parent) => backend.vault.create(parent),
    openVault,
    showPrompt,
  };
}

// Runs `step`; a failure is logged and shown.
async function guarded(step: () => Promise<void>): Promise<void> {
  try {
    await step();
  } catch (failure) {
    console.error("Opening a vault failed:", failure);
    showError(failure);
  }
}

export function vaultFlows(ports: VaultFlowPorts) {
  const createVault = (parent: string | null) =>
    guarded(async () => ports.openVault(await ports.createVault(parent)));

  const chooseFolder = () =>
    guarded(async () => {
      const path = await ports.chooseFolder(kOpenFolderTitle);
      if (path === null) return;
      const candidate = await ports.checkFolder(path);
      if (candidate.kind === "refused") {
        showToast(candidate.reason, "error");
      } else if (candidate.kind === "broad") {
        const { folders, files, notes, capped } = candidate;
        ports.showPrompt({ path, counts: { folders, files, notes, capped } });
      } else {
        await ports.openVault(path);
      }
    });

  const createElsewhere = () =>
    guarded(async () => {
      const parent = await ports.chooseFolder(kCreateElsewhereTitle);
      if (parent === null) return;
      await ports.openVault(await ports.createVault(parent));
    });

  // The prompt's three answers.
  const inside = (path: string) => {
    ports.showPrompt(null);
    return createVault(path);
  };
  const anyway = (path: string) => {
    ports.showPrompt(null);
    return guarded(() => ports.openVault(path));
  };
  const cancel = () => ports.showPrompt(null);

  return { createVault, chooseFolder, createElsewhere, inside, anyway, cancel };
}
