// The toasts a window shows, in arrival order, with a dismissal timer per
// toast that is not persistent. Plain state with listeners, so the view
// stays a thin renderer and the rules can be tested without a page.
import type { ToastAction, ToastKind, ToastRequest } from "../shell/toasts";

export interface Toast {
  number: number;  // from 1 per page, one per toast shown
  message: string;
  kind: ToastKind;
  action?: ToastAction;
  persistent: boolean;
}

// How long a toast that is not persistent stays.
export const kToastLifetimeMs = 4000;

export interface ToastListDeps {
  runAction(id: number): Promise<void>;
  forgetAction(id: number): void;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

export class ToastList {
  private toasts: readonly Toast[] = [];
  private lastNumber = 0;
  private readonly timers = new Map<number, unknown>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: ToastListDeps) {}

  // The toasts now; a new array after every change.
  current(): readonly Toast[] {
    return this.toasts;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Appends the toast `request` asks for; a request without a message is
  // ignored, a missing kind is "info".
  add(request: Partial<ToastRequest> | null | undefined): void {
    if (!request || typeof request.message !== "string" || request.message === "") return;
    const toast: Toast = {
      number: ++this.lastNumber,
      message: request.message,
      kind: request.kind ?? "info",
      persistent: request.persistent === true,
    };
    if (request.action) toast.action = request.action;
    if (!toast.persistent) {
      this.timers.set(
        toast.number,
        this.deps.setTimer(() => this.expire(toast.number), kToastLifetimeMs),
      );
    }
    this.set([...this.toasts, toast]);
  }

  // The toast's button: the toast goes and its action runs.
  async act(number: number): Promise<void> {
    const toast = this.remove(number);
    if (toast?.action) await this.deps.runAction(toast.action.id);
  }

  // The dismiss button: the toast goes, its action never runs.
  dismiss(number: number): void {
    const toast = this.remove(number);
    if (toast?.action) this.deps.forgetAction(toast.action.id);
  }

  // The view went away: no timer may fire into it.
  close(): void {
    for (const timer of this.timers.values()) this.deps.clearTimer(timer);
    this.timers.clear();
  }

  private expire(number: number): void {
    this.timers.delete(number);
    this.dismiss(number);
  }

  private remove(number: number): Toast | undefined {
    const toast = this.toasts.find((t) => t.number === number);
    if (!toast) return undefined;
    const timer = this.timers.get(number);
    if (timer !== undefined) this.deps.clearTimer(timer);
    this.timers.delete(number);
    this.set(this.toasts.filter((t) => t.number !== number));
    return toast;
  }

  private set(toasts: readonly Toast[]): void {
    this.toasts = toasts;
    for (const listener of this.listeners) listener();
  }
}
