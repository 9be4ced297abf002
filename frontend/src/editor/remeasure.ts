// Re-measures the editor's layout when the window or the scrolling
// element changes size, at most once per animation frame.
import { ViewPlugin, type EditorView } from "@codemirror/view";

export const remeasureOnResize = ViewPlugin.fromClass(
  class {
    private frame = 0;
    private readonly observer: ResizeObserver | null;
    private readonly onResize = () => this.schedule();

    constructor(private readonly view: EditorView) {
      window.addEventListener("resize", this.onResize);
      this.observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(this.onResize);
      this.observer?.observe(view.scrollDOM);
    }

    private schedule() {
      if (this.frame) return;
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        this.view.requestMeasure();
      });
    }

    destroy() {
      window.removeEventListener("resize", this.onResize);
      this.observer?.disconnect();
      if (this.frame) cancelAnimationFrame(this.frame);
    }
  },
);
