// The question asked when a chosen folder looks too broad to be a vault:
// make a Velmo folder inside it, use it anyway, or cancel.
import { useEffect, useRef } from "react";
import {
  lastSegment,
  vaultPromptBody,
  vaultPromptTitle,
  type FolderCounts,
} from "../app/vaultPromptText";
import { ModalDialog } from "./ModalDialog";

export function VaultPrompt({
  path,
  counts,
  onInside,
  onAnyway,
  onCancel,
}: {
  path: string;
  counts: FolderCounts;
  onInside: () => void;
  onAnyway: () => void;
  onCancel: () => void;
}) {
  const name = lastSegment(path);
  const primary = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const frame = requestAnimationFrame(() => primary.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <ModalDialog onClose={onCancel} overlayClassName="vault-prompt-overlay" panelClassName="vault-prompt">
      <h2 className="vault-prompt__title">{vaultPromptTitle(name)}</h2>
      <p className="vault-prompt__body">{vaultPromptBody(name, counts)}</p>
      <div className="vault-prompt__buttons">
        <button type="button" className="vault-prompt__button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="vault-prompt__button" onClick={onAnyway}>
          Use “{name}” anyway
        </button>
        <button
          ref={primary}
          type="button"
          className="vault-prompt__button vault-prompt__button--primary"
          onClick={onInside}
        >
          Create a Velmo folder inside
        </button>
      </div>
    </ModalDialog>
  );
}
