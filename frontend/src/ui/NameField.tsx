// The in-place field that creates or renames a note or folder: it submits
// the trimmed name, cancels when nothing changed, and keeps a name that
// fails its check on screen with the reason below it.
import { useId, useState } from "react";
import { useNameInput, type FocusMode, type SubmitReason } from "./useNameInput";

// What a submit of `text` does: cancel (empty or unchanged), refuse with a
// message, or submit the trimmed name.
export type NameDecision =
  | { kind: "cancel" }
  | { kind: "refuse"; message: string }
  | { kind: "submit"; name: string };

export function decideName(
  text: string,
  initialValue: string,
  validate?: (name: string) => string | null | undefined,
): NameDecision {
  const name = text.trim();
  if (name === "" || name === initialValue) return { kind: "cancel" };
  const message = validate?.(name);
  if (message) return { kind: "refuse", message };
  return { kind: "submit", name };
}

export function NameField({
  initialValue,
  onSubmit,
  onCancel,
  placeholder,
  focusMode = "select",
  className,
  validate,
}: {
  initialValue: string;
  onSubmit: (name: string) => void;
  onCancel: () => void;
  placeholder?: string;
  focusMode?: FocusMode;
  className?: string;
  validate?: (name: string) => string | null | undefined;
}) {
  // The text that failed its check and why; the reason shows only while
  // the field still holds exactly that text, and any edit hides it.
  const [refused, setRefused] = useState<{ text: string; message: string } | null>(null);
  const hintId = useId();

  const submitted = (text: string, reason: SubmitReason): boolean => {
    const decision = decideName(text, initialValue, validate);
    if (decision.kind === "submit") {
      onSubmit(decision.name);
      return true;
    }
    // Leaving with a name that fails its check discards it.
    if (decision.kind === "cancel" || reason === "blur") {
      field.cancel();
      return true;
    }
    setRefused({ text, message: decision.message });
    return false;
  };
  const field = useNameInput({
    initial: initialValue,
    onSubmit: submitted,
    onCancel,
    focusMode,
    stopKeydownPropagation: true,
  });

  const hint = refused !== null && refused.text === field.value ? refused.message : null;
  const input = (
    <input
      {...field.inputProps}
      onChange={(event) => {
        setRefused(null);
        field.inputProps.onChange(event);
      }}
      type="text"
      className={className ? `inline-name-input ${className}` : "inline-name-input"}
      placeholder={placeholder}
      spellCheck={false}
      autoComplete="off"
      aria-invalid={hint !== null || undefined}
      aria-describedby={hint !== null ? hintId : undefined}
    />
  );
  if (!validate) return input;
  return (
    <span className="inline-name-field">
      {input}
      {hint !== null && (
        <span id={hintId} className="inline-name-hint" role="alert">
          {hint}
        </span>
      )}
    </span>
  );
}
