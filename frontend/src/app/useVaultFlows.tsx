// The vault flows for a screen: each step marks the screen busy while it
// runs, and the prompt to render when a folder needs a decision.
import { useMemo, useRef, useState, type ReactNode } from "react";
import { VaultPrompt } from "../ui/VaultPrompt";
import { useApp } from "./AppProvider";
import { defaultPorts, vaultFlows, type VaultPromptRequest } from "./vaultFlows";

export interface VaultFlows {
  chooseFolder: () => Promise<void>;
  createVault: (parent?: string | null) => Promise<void>;
  createElsewhere: () => Promise<void>;
  busy: boolean;
  prompt: ReactNode;
}

export function useVaultFlows(): VaultFlows {
  const { openVault } = useApp();
  const [busy, setBusy] = useState(false);
  const [request, setRequest] = useState<VaultPromptRequest | null>(null);
  const open = useRef(openVault);
  open.current = openVault;

  const flows = useMemo(
    () => vaultFlows(defaultPorts((path) => open.current(path), setRequest)),
    [],
  );
  const busyWhile =
    <A extends unknown[]>(step: (...args: A) => Promise<void>) =>
    async (...args: A) => {
      setBusy(true);
      try {
        await step(...args);
      } finally {
        setBusy(false);
      }
    };

  const prompt = request && (
    <VaultPrompt
      path={request.path}
      counts={request.counts}
      onInside={() => void busyWhile(flows.inside)(request.path)}
      onAnyway={() => void busyWhile(flows.anyway)(request.path)}
      onCancel={flows.cancel}
    />
  );

  return {
    chooseFolder: busyWhile(flows.chooseFolder),
    createVault: busyWhile((parent?: string | null) => flows.createVault(parent ?? null)),
    createElsewhere: busyWhile(flows.createElsewhere),
    busy,
    prompt,
  };
}
