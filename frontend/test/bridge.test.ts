// The two bridges (the app's message handler, the loopback test host) and
// shell-event subscriptions over them.
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../src/shell/backend";
import {
  absentBridge,
  type Bridge,
  type EventSourceLike,
  type MessageHandler,
  loopbackBridge,
  pickBridge,
  webkitBridge,
} from "../src/shell/bridge";
import { dispatchUiEvent, listenShellEvent, onUiEvent, setPageEventTarget, uiEvents } from "../src/shell/events";

afterEach(() => setBridge(absentBridge()));

describe("the message-handler bridge", () => {
  function handlerAnswering(reply: (message: unknown) => Promise<unknown>) {
    const messages: unknown[] = [];
    const bridge = webkitBridge({ postMessage: (m) => (messages.push(m), reply(m)) },
      new EventTarget());
    return { bridge, messages };
  }

  it("unwraps the shell's answer envelope", async () => {
    const { bridge, messages } = handlerAnswering(async (m) =>
      (m as { command: string }).command === "read_note"
        ? '{"ok":true,"value":{"path":"a.md"}}'
        : '{"ok":false,"error":{"code":"NOTE_NOT_FOUND","message":"Note not found: b.md"}}');
    await expect(bridge.invoke("read_note", { path: "a.md" })).resolves.toEqual({ path: "a.md" });
    await expect(bridge.invoke("delete_note", { path: "b.md" })).rejects.toEqual(
      { code: "NOTE_NOT_FOUND", message: "Note not found: b.md" });
    expect(messages[0]).toEqual({ command: "read_note", args: { path: "a.md" } });
  });

  it("answers null for a result of nothing and text for the shell's refusals", async () => {
    const { bridge } = handlerAnswering(async (m) =>
      (m as { command: string }).command === "close_vault"
        ? '{"ok":true,"value":null}'
        : '{"ok":false,"error":"command nope not found"}');
    await expect(bridge.invoke("close_vault", {})).resolves.toBeNull();
    await expect(bridge.invoke("nope", {})).rejects.toBe("command nope not found");
  });

  it("turns a call the shell dropped into the shell's text", async () => {
    const { bridge } = handlerAnswering(async () => {
      throw new Error("the command ended without an answer");
    });
    await expect(bridge.invoke("list_tags", {})).rejects.toBe("the command ended without an answer");
  });

  it.each(["not json", "null", "7"])("refuses the unreadable answer %j with text", async (reply) => {
    const { bridge } = handlerAnswering(async () => reply);
    await expect(bridge.invoke("list_tags", {})).rejects.toBe(
      "the back end's answer could not be read");
  });

  it("sends raw bytes with their headers", async () => {
    const { bridge, messages } = handlerAnswering(async () => '{"ok":true,"value":"x"}');
    const body = new Uint8Array([1, 2]);
    await bridge.invokeBytes("save_attachment", body, { "x-velmo-filename": "a%20b" });
    expect(messages).toEqual([
      { command: "save_attachment", body, headers: { "x-velmo-filename": "a%20b" } }]);
  });

  it("hands the shell's page events to subscribers as {event, payload}", async () => {
    const page = new EventTarget();
    const bridge = webkitBridge({ postMessage: async () => "" }, page);
    const seen: unknown[] = [];
    const stop = await bridge.listen("velmo:index-committed", (e) => seen.push(e));
    page.dispatchEvent(new CustomEvent("velmo:index-committed", { detail: null }));
    page.dispatchEvent(new CustomEvent("velmo:watcher-status",
      { detail: { watching: false, error: "gone" } }));
    stop();
    page.dispatchEvent(new CustomEvent("velmo:index-committed", { detail: null }));
    expect(seen).toEqual([{ event: "velmo:index-committed", payload: null }]);
  });
});

// An EventSource the test opens, fails and feeds by hand.
class FakeEventSource implements EventSourceLike {
  onopen: ((event: Event) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  readyState = 0;
  closed = false;
  constructor(readonly url: string) {}
  open() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  fail(forGood: boolean) {
    this.readyState = forGood ? 2 : 0;
    this.onerror?.(new Event("error"));
  }
  send(data: string) {
    this.onmessage?.(new MessageEvent("message", { data }));
  }
  close() {
    this.closed = true;
  }
}

describe("the loopback bridge", () => {
  function host(respond: (url: string, init: RequestInit) => Response) {
    const requests: { url: string; init: RequestInit }[] = [];
    const sources: FakeEventSource[] = [];
    const page = new EventTarget();
    const bridge = loopbackBridge("t0k", "find", {
      fetch: async (url, init) => {
        requests.push({ url: String(url), init: init! });
        return respond(String(url), init!);
      },
      openEvents: (url) => {
        const source = new FakeEventSource(url);
        sources.push(source);
        return source;
      },
      target: page,
    });
    return { bridge, requests, sources, page };
  }
  const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

  it("posts the arguments with the token and reads the answers", async () => {
    const { bridge, requests } = host((url) => {
      if (url.startsWith("/invoke/read_note")) return json(200, { path: "a.md" });
      if (url.startsWith("/invoke/close_vault")) return new Response("null", { status: 200 });
      if (url.startsWith("/invoke/delete_note")) {
        return json(400, { code: "NOTE_NOT_FOUND", message: "Note not found: a.md" });
      }
      if (url.startsWith("/invoke/list_notes")) {
        return json(400, { code: "INVALID_ARGS", message: "invalid args for command list_notes" });
      }
      if (url.startsWith("/invoke/nope")) return json(404, "command nope not found");
      return new Response("forbidden", { status: 403 });
    });
    await expect(bridge.invoke("read_note", { path: "a.md" })).resolves.toEqual({ path: "a.md" });
    expect(requests[0].url).toBe("/invoke/read_note?window=find");
    expect(requests[0].init.method).toBe("POST");
    expect(requests[0].init.body).toBe('{"path":"a.md"}');
    expect(requests[0].init.headers).toMatchObject(
      { "X-Velmo-Token": "t0k", "Content-Type": "application/json" });
    await expect(bridge.invoke("close_vault", {})).resolves.toBeNull();
    await expect(bridge.invoke("delete_note", { path: "a.md" })).rejects.toEqual(
      { code: "NOTE_NOT_FOUND", message: "Note not found: a.md" });
    // The shell's refusals reach the page as text, as in the app.
    await expect(bridge.invoke("list_notes", {})).rejects.toBe(
      "invalid args for command list_notes");
    await expect(bridge.invoke("nope", {})).rejects.toBe("command nope not found");
    await expect(bridge.invoke("other", {})).rejects.toBe("forbidden");
  });

  it("reports a host it cannot reach as text", async () => {
    const bridge = loopbackBridge("t", "main", {
      fetch: async () => {
        throw new TypeError("Failed to fetch");
      },
      openEvents: (url) => new FakeEventSource(url),
      target: new EventTarget(),
    });
    await expect(bridge.invoke("list_tags", {})).rejects.toBe(
      "the back end could not be reached: Failed to fetch");
  });

  it("sends raw bytes as an octet stream with their headers", async () => {
    const { bridge, requests } = host(() => json(200, ".attachments/a b.png"));
    const body = new Uint8Array([9, 8]);
    await bridge.invokeBytes("save_attachment", body, { "x-velmo-filename": "a%20b.png" });
    expect(requests[0].init.body).toBe(body);
    expect(requests[0].init.headers).toMatchObject({
      "Content-Type": "application/octet-stream",
      "x-velmo-filename": "a%20b.png",
      "X-Velmo-Token": "t0k",
    });
  });

  it("subscribes once the event stream is open and delivers its messages", async () => {
    const { bridge, sources } = host(() => json(200, null));
    const seen: unknown[] = [];
    const listening = bridge.listen("velmo:find-open", (e) => seen.push(e));
    const second = bridge.listen("velmo:panel-shown", (e) => seen.push(e));
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe("/events?token=t0k&window=find");
    sources[0].open();
    const stop = await listening;
    await second;
    sources[0].send('{"event":"velmo:find-open","payload":{"path":"a.md"}}');
    sources[0].send("not json");
    sources[0].send('{"payload":1}');
    sources[0].send('{"event":"velmo:panel-shown"}');
    stop();
    sources[0].send('{"event":"velmo:find-open","payload":{"path":"b.md"}}');
    expect(seen).toEqual([
      { event: "velmo:find-open", payload: { path: "a.md" } },
      { event: "velmo:panel-shown", payload: null },
    ]);
  });

  it("fails a subscription whose stream is refused for good, and tries again later", async () => {
    const { bridge, sources } = host(() => json(200, null));
    const first = bridge.listen("velmo:menu", () => {});
    sources[0].fail(false);  // a drop the browser retries: still waiting
    sources[0].fail(true);
    await expect(first).rejects.toBe("the back end's events could not be reached");
    const again = bridge.listen("velmo:menu", () => {});
    expect(sources).toHaveLength(2);
    sources[1].open();
    await expect(again).resolves.toBeTypeOf("function");
  });

  it("posts the shell's own operations with the token and reads their answers", async () => {
    const { bridge, requests } = host((url) =>
      url.startsWith("/builtin/dialog/")
        ? json(200, "/home/ann/Vault")
        : json(400, { code: "INVALID_ARGS", message: "window set-title is not allowed" }));
    await expect(bridge.builtin("dialog", "open", { title: "Open" })).resolves.toBe(
      "/home/ann/Vault");
    await expect(bridge.builtin("window", "set-title", {})).rejects.toBe(
      "window set-title is not allowed");
    expect(requests[0].url).toBe("/builtin/dialog/open?window=find");
    expect(requests[0].init.method).toBe("POST");
    expect(requests[0].init.body).toBe('{"title":"Open"}');
    expect((requests[0].init.headers as Record<string, string>)["X-Velmo-Token"]).toBe("t0k");
  });
});

describe("picking the bridge", () => {
  const page = (search: string, handler?: MessageHandler) =>
    Object.assign(new EventTarget(), {
      location: { search },
      ...(handler ? { webkit: { messageHandlers: { velmo: handler } } } : {}),
    });

  it.each([
    ["", true, "webkit"],
    ["?token=abc", true, "webkit"],
    ["?token=abc", false, "loopback"],
    ["?find&token=abc", false, "loopback"],
    ["?token=", false, "none"],
    ["", false, "none"],
  ] as const)("search %j with a message handler %s picks %s", (search, handler, transport) => {
    const picked = pickBridge(page(search, handler ? { postMessage: async () => "" } : undefined),
      "main");
    expect(picked.transport).toBe(transport);
  });

  it("rejects every call of a page without a back end", async () => {
    await expect(absentBridge().invoke("list_tags", {})).rejects.toMatch(/not reachable/);
  });
});

describe("shell-event subscriptions", () => {
  // A bridge whose subscriptions complete when the test says so.
  function slowBridge() {
    const pending: { resolve: (stop: () => void) => void; reject: (e: unknown) => void;
      handler: (e: { event: string; payload: unknown }) => void }[] = [];
    const stopped = vi.fn();
    const bridge: Bridge = {
      ...absentBridge(),
      listen: (_event, handler) => new Promise((resolve, reject) =>
        pending.push({ resolve, reject, handler })),
    };
    setBridge(bridge);
    return { pending, stopped };
  }

  it("delivers events once subscribed and stops when ended", async () => {
    const { pending, stopped } = slowBridge();
    const seen: unknown[] = [];
    const stop = listenShellEvent("velmo:capture-saved", (e) => seen.push(e.payload));
    pending[0].resolve(stopped);
    await expect(stop.ready).resolves.toBe(true);
    pending[0].handler({ event: "velmo:capture-saved", payload: 1 });
    stop();
    stop();
    expect(stopped).toHaveBeenCalledTimes(1);
    pending[0].handler({ event: "velmo:capture-saved", payload: 2 });
    expect(seen).toEqual([1]);
  });

  it("ends a subscription that completes after the screen went away", async () => {
    const { pending, stopped } = slowBridge();
    const handler = vi.fn();
    const stop = listenShellEvent("velmo:paths-changed", handler);
    stop();
    pending[0].resolve(stopped);
    await expect(stop.ready).resolves.toBe(false);
    expect(stopped).toHaveBeenCalledTimes(1);
    pending[0].handler({ event: "velmo:paths-changed", payload: { paths: [], moved: [] } });
    expect(handler).not.toHaveBeenCalled();
  });

  it("leaves nothing behind when subscribing fails", async () => {
    const { pending } = slowBridge();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const handler = vi.fn();
    const stop = listenShellEvent("velmo:menu", handler);
    pending[0].reject("no events");
    await expect(stop.ready).resolves.toBe(false);
    stop();
    expect(handler).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe("in-page events", () => {
  it("carry their detail, or none, on the page only", () => {
    const page = new EventTarget();
    setPageEventTarget(page);
    const seen: unknown[] = [];
    const stopSearch = onUiEvent(uiEvents.search, (text) => seen.push(text));
    const stopFolder = onUiEvent(uiEvents.newFolder, (detail) => seen.push(detail));
    dispatchUiEvent(uiEvents.search, "#tag");
    dispatchUiEvent(uiEvents.newFolder);
    stopSearch();
    stopFolder();
    dispatchUiEvent(uiEvents.search, "again");
    expect(seen).toEqual(["#tag", null]);
  });
});
