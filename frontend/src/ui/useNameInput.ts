// The state of an in-place text input that names a note or folder: it
// takes the focus when it becomes active, Enter submits, Escape restores
// the first text and cancels, and leaving it submits.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type ChangeEvent,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
} from "react";

// "select" selects the whole text, "end" puts the caret after it; any
// other mode puts it at the start.
export type FocusMode = "select" | "end" | (string & {});

// How a submit came about: a key press, or the focus leaving the input.
export type SubmitReason = "enter" | "blur";

export interface NameInputOptions {
  initial: string;
  // Answering false keeps the field open (e.g. a name that failed a
  // check); anything else settles it.
  onSubmit: (value: string, reason: SubmitReason) => boolean | void;
  onCancel: () => void;
  focusMode?: FocusMode;
  active?: boolean;
  stopKeydownPropagation?: boolean;
}

export interface NameInputProps {
  ref: RefObject<HTMLInputElement | null>;
  value: string;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
  onBlur: () => void;
  onClick: (event: MouseEvent) => void;
  onDoubleClick: (event: MouseEvent) => void;
  onMouseDown: (event: MouseEvent) => void;
}

export interface NameInput {
  value: string;
  setValue: (value: string) => void;
  inputProps: NameInputProps;
  submit: (reason?: SubmitReason) => void;
  cancel: () => void;
}

// Where the caret or selection goes when the input takes the focus.
export function focusRange(mode: FocusMode, length: number): [number, number] {
  if (mode === "select") return [0, length];
  if (mode === "end") return [length, length];
  return [0, 0];
}

export function useNameInput({
  initial,
  onSubmit,
  onCancel,
  focusMode = "select",
  active = true,
  stopKeydownPropagation = false,
}: NameInputOptions): NameInput {
  const [value, setValue] = useState(initial);
  const input = useRef<HTMLInputElement | null>(null);
  // Once the field has submitted or cancelled, the blur that follows when
  // its owner removes it must not submit a second time.
  const settled = useRef(false);
  const latest = useRef({ value, initial, onSubmit, onCancel });
  latest.current = { value, initial, onSubmit, onCancel };

  // Each activation starts again from the first text, then focuses the
  // input once that text is rendered (so the selection spans it).
  const [activation, setActivation] = useState(0);
  useEffect(() => {
    if (!active) return;
    settled.current = false;
    setValue(latest.current.initial);
    setActivation((n) => n + 1);
  }, [active]);

  // Only a new activation moves the caret; typing must not.
  useEffect(() => {
    const element = input.current;
    if (!active || activation === 0 || !element) return;
    element.focus({ preventScroll: true });
    const [start, end] = focusRange(focusMode, element.value.length);
    element.setSelectionRange(start, end);
  }, [activation]);

  const submit = useCallback((reason: SubmitReason = "enter") => {
    if (settled.current) return;
    const { value: current, onSubmit: handler } = latest.current;
    settled.current = handler(current, reason) !== false;
  }, []);

  const cancel = useCallback(() => {
    if (settled.current) return;
    settled.current = true;
    setValue(latest.current.initial);
    latest.current.onCancel();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (stopKeydownPropagation) event.stopPropagation();
    // Enter that ends a composition belongs to the input method.
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      submit("enter");
    } else if (event.key === "Escape") {
      event.preventDefault();
      cancel();
    }
  };
  const keepInside = (event: MouseEvent) => event.stopPropagation();

  return {
    value,
    setValue,
    submit,
    cancel,
    inputProps: {
      ref: input,
      value,
      onChange: (event) => setValue(event.target.value),
      onKeyDown,
      onBlur: () => {
        if (active) submit("blur");
      },
      onClick: keepInside,
      onDoubleClick: keepInside,
      onMouseDown: keepInside,
    },
  };
}
