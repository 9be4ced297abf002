// Starts the loopback test host for a browser test: the real back end with
// no windows, its data in a fresh temporary home, serving the embedded
// front end on 127.0.0.1.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export interface TestHost {
  url: string;     // the page with its token: http://127.0.0.1:PORT/?token=T
  origin: string;  // http://127.0.0.1:PORT
  token: string;
  home: string;    // the temporary home its XDG folders lie in
  stop(): Promise<void>;
}

// The host binary: VELMO_TEST_HOST, else the dev build's.
function hostBinary(): string {
  return process.env.VELMO_TEST_HOST ??
    fileURLToPath(new URL("../../build/dev/src/shell/test_host/velmo_test_host", import.meta.url));
}

const kStartTimeoutMs = 180_000;

export async function startTestHost(): Promise<TestHost> {
  const home = mkdtempSync(join(tmpdir(), "velmo-e2e-"));
  const child = spawn(hostBinary(), [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      VELMO_TIMINGS: "",
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    const url = await firstLine(child);
    const parsed = new URL(url);
    const token = parsed.searchParams.get("token") ?? "";
    return { url, origin: parsed.origin, token, home, stop: () => stopHost(child, home) };
  } catch (error) {
    await stopHost(child, home);
    throw error;
  }
}

function firstLine(child: ChildProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error("the test host printed no address")),
      kStartTimeoutMs);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the test host ended before serving (${code ?? signal})`));
    });
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

async function stopHost(child: ChildProcess, home: string): Promise<void> {
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once("exit", resolve));
    // SIGTERM would ask the page to save first and wait for it; the test
    // is over, so the host ends at once.
    child.kill("SIGUSR2");
    await exited;
  }
  rmSync(home, { recursive: true, force: true });
}

// One call the test host's page services recorded: a window button, an
// opener call or a dialog, e.g. {service: "window", operation: "minimize",
// window: "main"}; dialogs also carry their title and other fields.
export interface RecordedCall {
  service: string;
  operation: string;
  window?: string;
  [field: string]: unknown;
}

// The answers of the next dialogs, in order: a path for a folder or save
// dialog, true to confirm a message box; anything else (null) cancels. A
// dialog that finds the queue empty is cancelled.
export async function queueDialogAnswers(host: TestHost, answers: unknown[]): Promise<void> {
  const response = await fetch(`${host.origin}/test/dialog-answers`, {
    method: "POST",
    headers: { "X-Velmo-Token": host.token, "Content-Type": "application/json" },
    body: JSON.stringify(answers),
  });
  if (response.status !== 204) throw new Error(`queueing dialog answers: ${response.status}`);
}

// Every window, opener and dialog call the host's pages made so far.
export async function recorded(host: TestHost): Promise<RecordedCall[]> {
  const response = await fetch(`${host.origin}/test/recorded`, {
    headers: { "X-Velmo-Token": host.token },
  });
  if (response.status !== 200) throw new Error(`reading the recorded calls: ${response.status}`);
  return (await response.json()) as RecordedCall[];
}
