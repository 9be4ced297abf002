// The steps that open or create a vault from a chosen folder.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { vaultFlows, type VaultFlowPorts, type VaultPromptRequest } from "../src/app/vaultFlows";
import { setPageEventTarget, uiEvents } from "../src/shell/events";
import type { VaultCandidate } from "../src/shell/records";
import type { ToastRequest } from "../src/shell/toasts";

let toasts: ToastRequest[];

beforeEach(() => {
  toasts = [];
  const page = new EventTarget();
  page.addEventListener(uiEvents.toast, (e) => toasts.push((e as CustomEvent).detail));
  setPageEventTarget(page);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

function ports(chosen: string | null, candidate: VaultCandidate) {
  const log: string[] = [];
  let prompt: VaultPromptRequest | null = null;
  const given: VaultFlowPorts = {
    chooseFolder: async (title) => {
      log.push(`choose: ${title}`);
      return chosen;
    },
    checkFolder: async (path) => {
      log.push(`check ${path}`);
      return candidate;
    },
    createVault: async (parent) => {
      log.push(`create in ${parent}`);
      return `${parent ?? "/home/me/Documents"}/Velmo`;
    },
    openVault: async (path) => void log.push(`open ${path}`),
    showPrompt: (request) => (prompt = request),
  };
  return { given, log, prompt: () => prompt };
}

describe("vault flows", () => {
  it.each<[VaultCandidate, string[]]>([
    [{ kind: "fine" }, ["choose: Open a folder of notes", "check /n", "open /n"]],
    [{ kind: "vault" }, ["choose: Open a folder of notes", "check /n", "open /n"]],
    [{ kind: "refused", reason: "That is your whole disk." }, ["choose: Open a folder of notes", "check /n"]],
  ])("a chosen folder judged %j", async (candidate, steps) => {
    const { given, log } = ports("/n", candidate);
    await vaultFlows(given).chooseFolder();
    expect(log).toEqual(steps);
    if (candidate.kind === "refused") {
      expect(toasts).toEqual([{ message: "That is your whole disk.", kind: "error" }]);
    }
  });

  it("asks about a broad folder and acts on each answer", async () => {
    const broad: VaultCandidate = { kind: "broad", folders: 120, files: 2400, notes: 3, capped: true };
    const { given, log, prompt } = ports("/home/me", broad);
    const flows = vaultFlows(given);
    await flows.chooseFolder();
    expect(prompt()).toEqual({
      path: "/home/me",
      counts: { folders: 120, files: 2400, notes: 3, capped: true },
    });
    await flows.inside("/home/me");
    expect(prompt()).toBeNull();
    expect(log.slice(-2)).toEqual(["create in /home/me", "open /home/me/Velmo"]);
    await flows.anyway("/home/me");
    expect(log.at(-1)).toBe("open /home/me");
  });

  it("ends quietly when nothing is chosen, and shows a failure once", async () => {
    const { given, log } = ports(null, { kind: "fine" });
    await vaultFlows(given).createElsewhere();
    expect(log).toEqual(["choose: Choose where to create your vault"]);
    given.createVault = () => Promise.reject({ code: "IO_ERROR", message: "Disk full" });
    await vaultFlows(given).createVault(null);
    expect(toasts).toEqual([{ message: "Disk full", kind: "error" }]);
  });
});
