// The three editor preferences the main window holds, in local storage.
// Each setter writes "true" or "false" and tells the page's editors.
import { dispatchUiEvent, uiEvents } from "../shell/events";
import { readItem, writeItem } from "./storage";

export interface EditorPrefs {
  activeLineHighlight: boolean;
  spellcheck: boolean;
  loadRemoteImages: boolean;
}

const kKeys: Record<keyof EditorPrefs, string> = {
  activeLineHighlight: "velmo.editor.activeLineHighlight",
  spellcheck: "velmo.editor.spellcheck",
  loadRemoteImages: "velmo.editor.loadRemoteImages",
};

// Remote images load only when asked for; the others are on unless turned off.
export function readEditorPrefs(): EditorPrefs {
  return {
    activeLineHighlight: readItem(kKeys.activeLineHighlight) !== "false",
    spellcheck: readItem(kKeys.spellcheck) !== "false",
    loadRemoteImages: readItem(kKeys.loadRemoteImages) === "true",
  };
}

export function writeEditorPref(name: keyof EditorPrefs, value: boolean): void {
  writeItem(kKeys[name], value ? "true" : "false");
  dispatchUiEvent(uiEvents.editorPrefsChanged);
}
