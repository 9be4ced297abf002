// The main window's top row, drawn by the page in place of a system title
// bar: the window buttons, Back and Forward, and the tab strip. The row and
// the strip drag the window.
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { useApp } from "../app/AppProvider";
import { dropGap, tabLabel, type Tab } from "../app/tabModel";
import { markFades, measureNaturalWidths, scrollToShow, wheelScroll } from "../ui/tabStripLayout";
import { WindowButtons } from "../ui/WindowButtons";

function TabButton({
  tab,
  index,
  active,
  dragging,
  onDragStart,
  onDragOverTab,
}: {
  tab: Tab;
  index: number;
  active: boolean;
  dragging: boolean;
  onDragStart: (index: number) => void;
  onDragOverTab: (gap: number) => void;
}) {
  const { tabsController, colorOfNote } = useApp();
  const select = () => tabsController.selectTab(tab.id);
  const close = (event: MouseEvent) => {
    event.stopPropagation();
    void tabsController.closeTab(tab.id);
  };
  const over = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    const box = event.currentTarget.getBoundingClientRect();
    onDragOverTab(dropGap(index, event.clientX, box.left, box.width));
  };
  return (
    <div
      className={["tab", active && "active", dragging && "dragging"].filter(Boolean).join(" ")}
      role="tab"
      aria-selected={active}
      tabIndex={0}
      title={tab.path}
      draggable
      onClick={select}
      onAuxClick={(event) => event.button === 1 && void tabsController.closeTab(tab.id)}
      onKeyDown={(event) => (event.key === "Enter" || event.key === " ") && select()}
      onDragStart={(event) => {
        event.dataTransfer.effectAllowed = "move";
        event.dataTransfer.setData("text/plain", tab.id);
        onDragStart(index);
      }}
      onDragOver={over}
    >
      <span className="tab-dot" style={{ ["--fc" as string]: colorOfNote(tab.path) }} />
      <button type="button" className="tab-close" aria-label="Close tab" tabIndex={-1} onClick={close}>
        ×
      </button>
      <span className="tab-label">{tabLabel(tab.path)}</span>
      {tab.unsaved && (
        <span className="tab-unsaved" title="This tab's typing isn't saved to disk yet">
          Not saved
        </span>
      )}
    </div>
  );
}

function TabStrip() {
  const { tabs, activeTabId, tabsController } = useApp();
  const [dragged, setDragged] = useState<number | null>(null);
  const [gap, setGap] = useState<number | null>(null);
  const strip = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!strip.current) return;
    measureNaturalWidths(strip.current);
    markFades(strip.current);
  }, [tabs]);

  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    const observer = new ResizeObserver(() => markFades(element));
    observer.observe(element);
    element.querySelectorAll(".tab-slot").forEach((slot) => observer.observe(slot));
    return () => observer.disconnect();
  }, [tabs]);

  // The wheel moves the strip sideways. The listener is not passive, so the
  // browser's own sideways scroll does not come on top of it.
  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (event.ctrlKey) return;  // a pinch or zoom, not a scroll
      const delta = wheelScroll(event.deltaX, event.deltaY);
      if (delta === 0) return;
      event.preventDefault();
      element.scrollLeft += delta;
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  // The active tab is scrolled into view when it or the number of tabs changes.
  useLayoutEffect(() => {
    const element = strip.current;
    const slot = element?.querySelector<HTMLElement>(".tab-slot.active");
    if (!element || !slot) return;
    element.scrollLeft = scrollToShow(
      element.scrollLeft,
      element.clientWidth,
      slot.offsetLeft - element.offsetLeft,
      slot.offsetLeft - element.offsetLeft + slot.offsetWidth,
    );
  }, [activeTabId, tabs.length]);

  const clear = () => {
    setDragged(null);
    setGap(null);
  };
  return (
    <div
      ref={strip}
      className="tabs"
      role="tablist"
      onScroll={(event) => markFades(event.currentTarget)}
      data-drag-region=""
      onDragOver={(event) => {
        if (dragged !== null && tabs.length > 0) event.preventDefault();
      }}
      onDrop={(event) => {
        event.preventDefault();
        if (dragged !== null && gap !== null) tabsController.reorderTabs(dragged, gap);
        clear();
      }}
      onDragEnd={clear}
    >
      {tabs.map((tab, index) => (
        <div
          key={tab.id}
          className={[
            "tab-slot",
            tab.id === activeTabId && "active",
            tab.id.startsWith("blank-") && "tab-slot--appear",
          ].filter(Boolean).join(" ")}
        >
          {gap === index && <span className="tab-drop-indicator" />}
          <TabButton
            tab={tab}
            index={index}
            active={tab.id === activeTabId}
            dragging={dragged === index}
            onDragStart={setDragged}
            onDragOverTab={setGap}
          />
        </div>
      ))}
      {gap !== null && gap === tabs.length && (
        <span className="tab-drop-indicator tab-drop-indicator--end" />
      )}
    </div>
  );
}

export function TitleBar() {
  const { canGoBack, canGoForward, tabsController } = useApp();
  return (
    <header className="titlebar" data-drag-region="">
      <WindowButtons />
      <nav className="titlebar__nav">
        <button
          type="button"
          className="titlebar__btn"
          title="Back (⌘[)"
          aria-label="Back"
          disabled={!canGoBack}
          onClick={() => void tabsController.goBack()}
        >
          ‹
        </button>
        <button
          type="button"
          className="titlebar__btn"
          title="Forward (⌘])"
          aria-label="Forward"
          disabled={!canGoForward}
          onClick={() => void tabsController.goForward()}
        >
          ›
        </button>
      </nav>
      <TabStrip />
    </header>
  );
}
