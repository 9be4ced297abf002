// The script bridge: how a page reaches the back end. In the app it is the
// web view's message handler "velmo"; a page served by the loopback test
// host (no message handler, a token in its own address) talks HTTP to the
// host instead. Either way back-end events arrive as CustomEvents named
// after the event and dispatched on the page's window, the payload as
// their `detail`, so every subscriber listens the same way.

// The value a failed call is rejected with: the program's own error object
// ({code, message, ...}) or the shell's refusal as plain text.
export type Failure = unknown;

// A back-end or cross-window event as a subscriber receives it.
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface Bridge {
  // Invokes `command` with a JSON argument object; resolves with its result,
  // rejects with its Failure.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Invokes `command` with raw bytes as its body and request headers.
  invokeBytes(command: string, bytes: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  // Subscribes `handler` to the back-end event `event`; resolves, once
  // events reach the page, with the function that ends the subscription,
  // or rejects when they never will.
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => void>;
  // Calls one of the shell's own operations (`service`, `operation`), such
  // as opening a URL or sending an event to other windows.
  builtin(service: string, operation: string, args: Record<string, unknown>): Promise<unknown>;
  // The address under which the page loads the file at `absolutePath` of
  // the open vault; a bridge without one uses the app's (appFileUrl).
  fileUrl?(absolutePath: string): string;
}

// A vault file's address in the app: the path as one percent-encoded
// segment (every "/" as "%2F") under the vault-file scheme's fixed host.
export function appFileUrl(absolutePath: string): string {
  return `velmo-file://localhost/${encodeURIComponent(absolutePath)}`;
}

// The same file through the loopback test host, on the page's own origin.
export function loopbackFileUrl(absolutePath: string): string {
  return `/velmo-file/${encodeURIComponent(absolutePath)}`;
}

// The message handler a web view of the app gives its pages.
export interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

// The one text the app's handler answers: {"ok":true,"value":...} or
// {"ok":false,"error":...}.
interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

// Turns whatever a transport threw into a Failure the screens can show.
function transportFailure(error: unknown): Failure {
  if (error instanceof Error) return error.message;
  return error;
}

async function unwrap(reply: Promise<unknown>): Promise<unknown> {
  let text: unknown;
  try {
    text = await reply;
  } catch (error) {
    throw transportFailure(error);
  }
  let envelope: Envelope | null = null;
  try {
    envelope = JSON.parse(String(text)) as Envelope;
  } catch {
    // Not JSON: refused below.
  }
  if (envelope === null || typeof envelope !== "object") {
    throw "the back end's answer could not be read";
  }
  if (envelope.ok) return envelope.value ?? null;
  throw envelope.error ?? null;
}

// Listens on `target` for the CustomEvents named `event`.
function listenOn(target: EventTarget, event: string, handler: (event: ShellEvent) => void) {
  const listener = (e: Event) => handler({ event, payload: (e as CustomEvent).detail ?? null });
  target.addEventListener(event, listener);
  return () => target.removeEventListener(event, listener);
}

// The bridge over the app's message handler; the shell dispatches events
// on `target`, the page's window.
export function webkitBridge(handler: MessageHandler, target: EventTarget): Bridge {
  return {
    invoke: (command, args) => unwrap(handler.postMessage({ command, args })),
    invokeBytes: (command, bytes, headers) =>
      unwrap(handler.postMessage({ command, body: bytes, headers })),
    listen: async (event, listener) => listenOn(target, event, listener),
    builtin: (service, operation, args) => unwrap(handler.postMessage({ service, operation, args })),
    fileUrl: appFileUrl,
  };
}

// What the loopback bridge needs of the page, so tests can stand in.
export interface LoopbackEnvironment {
  fetch: typeof fetch;
  openEvents(url: string): EventSourceLike;
  target: EventTarget;  // where events are dispatched: the page's window
}

// The part of EventSource the bridge uses.
export interface EventSourceLike {
  onopen: ((event: Event) => void) | null;
  onerror: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  readonly readyState: number;
  close(): void;
}

// The code the test host gives the shell's own refusals of bad arguments;
// the page receives them as plain text, as it does from the app's handler.
export const kRefusalCode = "INVALID_ARGS";

// Reads the answer of the test host to one invocation.
async function loopbackAnswer(response: Response): Promise<unknown> {
  const text = await response.text();
  let body: unknown = text;
  try {
    body = text === "" ? null : JSON.parse(text);
  } catch {
    // Not JSON: the text itself is the answer (a refusal by the host).
  }
  if (response.status === 200) return body;
  if (response.status === 400 && body !== null && typeof body === "object") {
    const failure = body as { code?: unknown; message?: unknown };
    if (failure.code === kRefusalCode && typeof failure.message === "string") throw failure.message;
    throw body;
  }
  throw typeof body === "string" && body !== "" ? body : `the back end answered ${response.status}`;
}

const kEventSourceClosed = 2;

// The bridge over the loopback test host's HTTP protocol: POST
// /invoke/<command> and /builtin/<service>/<operation> with the token in
// "X-Velmo-Token", one server-sent event stream (GET /events) whose
// messages are {event, payload}, and vault files under /velmo-file/.
export function loopbackBridge(
  token: string,
  windowLabel: string,
  env: LoopbackEnvironment,
): Bridge {
  const query = `?window=${encodeURIComponent(windowLabel)}`;
  let opened: Promise<void> | null = null;

  async function post(path: string, body: BodyInit, contentType: string,
                      extra: Record<string, string> = {}): Promise<unknown> {
    let response: Response;
    try {
      response = await env.fetch(`${path}${query}`, {
        method: "POST",
        headers: { ...extra, "Content-Type": contentType, "X-Velmo-Token": token },
        body,
      });
    } catch (error) {
      throw `the back end could not be reached: ${String(transportFailure(error))}`;
    }
    return loopbackAnswer(response);
  }

  function openEvents(): Promise<void> {
    if (opened) return opened;
    const source = env.openEvents(
      `/events?token=${encodeURIComponent(token)}&window=${encodeURIComponent(windowLabel)}`);
    opened = new Promise<void>((resolve, reject) => {
      source.onopen = () => resolve();
      source.onerror = () => {
        // The browser reconnects a stream that dropped; one refused for
        // good (a wrong token) stays closed, and so does this bridge's wait.
        if (source.readyState === kEventSourceClosed) {
          opened = null;
          reject("the back end's events could not be reached");
        }
      };
    });
    source.onmessage = (message) => {
      let data: { event?: unknown; payload?: unknown };
      try {
        data = JSON.parse(String(message.data));
      } catch {
        return;
      }
      if (typeof data.event !== "string") return;
      env.target.dispatchEvent(new CustomEvent(data.event, { detail: data.payload ?? null }));
    };
    return opened;
  }

  const command = (name: string) => `/invoke/${encodeURIComponent(name)}`;
  return {
    invoke: (name, args) => post(command(name), JSON.stringify(args), "application/json"),
    invokeBytes: (name, bytes, headers) =>
      post(command(name), bytes as unknown as BodyInit, "application/octet-stream", headers),
    listen: async (event, listener) => {
      await openEvents();
      return listenOn(env.target, event, listener);
    },
    builtin: (service, operation, args) =>
      post(`/builtin/${encodeURIComponent(service)}/${encodeURIComponent(operation)}`,
        JSON.stringify(args), "application/json"),
    fileUrl: loopbackFileUrl,
  };
}

// A page with no back end at all (opened on its own): every call fails.
export function absentBridge(): Bridge {
  const refuse = () => Promise.reject("Velmo's back end is not reachable from this page");
  return { invoke: refuse, invokeBytes: refuse, listen: refuse, builtin: refuse, fileUrl: appFileUrl };
}

interface PageWindow {
  location: { search: string };
  webkit?: { messageHandlers?: { velmo?: MessageHandler } };
}

export type Transport = "webkit" | "loopback" | "none";

// The bridge for the page in `win`: the app's message handler when there
// is one, else the test host's when the address carries a token.
export function pickBridge(
  win: PageWindow & EventTarget,
  windowLabel: string,
): { bridge: Bridge; transport: Transport } {
  const handler = win.webkit?.messageHandlers?.velmo;
  if (handler) return { bridge: webkitBridge(handler, win), transport: "webkit" };
  const token = new URLSearchParams(win.location.search).get("token");
  if (!token) return { bridge: absentBridge(), transport: "none" };
  const bridge = loopbackBridge(token, windowLabel, {
    fetch: (input, init) => fetch(input, init),
    openEvents: (url) => new EventSource(url),
    target: win,
  });
  return { bridge, transport: "loopback" };
}
