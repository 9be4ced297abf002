// The per-editor settings the rest of the application may swap while the
// editor lives, each in a slot of its own. Extensions read them from the
// state; the owner refills a slot when its property changes.
import { Compartment, Facet } from "@codemirror/state";
import type { NoteSummary } from "../shell/records";

// The editor's bridge to the rest of the application (attachments,
// links, folder colours); each member is optional.
export interface EditorAdapters {
  resolveAttachmentSrc?: (src: string) => string | string[];
  findAttachment?: (name: string) => Promise<string | null>;
  saveAttachment?: (name: string, bytes: Uint8Array) => Promise<string>;
  reportAttachmentError?: (failure: unknown) => string;
  openExternalLink?: (url: string) => void;
  colorOfNote?: (path: string) => string;
}

export type WikilinkHandler = (target: string, options: { newTab: boolean }) => void;

// A facet whose value is its last input, or `fallback` without one.
function latest<T>(fallback: T) {
  return Facet.define<T, T>({ combine: (values) => (values.length ? values[values.length - 1] : fallback) });
}

export const noteListFacet = latest<readonly NoteSummary[]>([]);
export const adaptersFacet = latest<EditorAdapters>({});
export const wikilinkHandlerFacet = latest<WikilinkHandler | null>(null);
export const activeTabFacet = latest<boolean>(true);
export const notePathFacet = latest<string>("");

// The compartments of one editor.
export interface EditorSlots {
  noteList: Compartment;
  adapters: Compartment;
  wikilinkHandler: Compartment;
  activeTab: Compartment;
  notePath: Compartment;
  history: Compartment;
  spellcheck: Compartment;
}

export function newSlots(): EditorSlots {
  return {
    noteList: new Compartment(),
    adapters: new Compartment(),
    wikilinkHandler: new Compartment(),
    activeTab: new Compartment(),
    notePath: new Compartment(),
    history: new Compartment(),
    spellcheck: new Compartment(),
  };
}
