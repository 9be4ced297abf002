// `userInteracted`: whether the person has acted in the current document.
// It turns true with the first selection, typing, deletion, move, undo or
// redo, and false again when another document is loaded, so that a note
// just opened shows fully rendered even though it holds a cursor.
import { StateEffect, StateField, type Transaction } from "@codemirror/state";

export const resetInteraction = StateEffect.define<null>();

const kUserEvents = ["select", "input", "delete", "move", "undo", "redo"];

const isUserAction = (tr: Transaction) => kUserEvents.some((event) => tr.isUserEvent(event));

export const userInteracted = StateField.define<boolean>({
  create: () => false,
  update(value, tr) {
    if (tr.effects.some((effect) => effect.is(resetInteraction))) return false;
    return value || isUserAction(tr);
  },
});
