// Notes that another program moved or renamed while they were open in a
// tab: found from the watcher's moved pairs, or by matching a vanished
// note's hash with a file that just appeared.
import { noteName } from "./syncConflicts";

export interface OpenNote {
  path: string;
  hash: string | null;  // the hash of the note as the tab loaded it
}

export interface Detection {
  renames: Map<string, string>;  // old path → new path
  handled: Set<string>;          // the old and new paths of every rename
}

// Reads a note's hash; rejects with the back end's error object.
export type HashReader = (path: string) => Promise<string>;

// How many newly appeared files are compared with vanished notes.
const kNewcomerLimit = 5;

function isGone(failure: unknown): boolean {
  return (
    failure !== null &&
    typeof failure === "object" &&
    (failure as { code?: unknown }).code === "NOTE_NOT_FOUND"
  );
}

async function hashOrNull(read: HashReader, path: string): Promise<string | null> {
  try {
    return await read(path);
  } catch {
    return null;
  }
}

// The renames of open notes among `changed` paths (in arrival order) and
// the watcher's `moved` pairs.
export async function detectOutsideMoves(
  tabs: readonly OpenNote[],
  changed: readonly string[],
  moved: readonly { from: string; to: string }[],
  read: HashReader,
): Promise<Detection> {
  const renames = new Map<string, string>();
  const open = new Set(tabs.map((tab) => tab.path));
  for (const pair of moved) if (open.has(pair.from)) renames.set(pair.from, pair.to);

  const changedSet = new Set(changed);
  const suspects = tabs.filter(
    (tab) => changedSet.has(tab.path) && !renames.has(tab.path) && tab.hash !== null,
  );
  if (suspects.length > 0) {
    const gone: OpenNote[] = [];
    await Promise.all(
      suspects.map(async (tab) => {
        try {
          await read(tab.path);
        } catch (failure) {
          if (isGone(failure)) gone.push(tab);
        }
      }),
    );
    const arrived = new Set(moved.map((pair) => pair.to));
    const newcomers = changed
      .filter((path) => !open.has(path) && !arrived.has(path))
      .slice(0, kNewcomerLimit);
    if (gone.length > 0 && newcomers.length > 0) {
      const hashes = await Promise.all(newcomers.map((path) => hashOrNull(read, path)));
      const taken = new Set<string>();
      // In tab order, so that the result does not depend on which read
      // answered first.
      for (const tab of suspects.filter((t) => gone.includes(t))) {
        const matches = newcomers.filter((_, i) => hashes[i] !== null && hashes[i] === tab.hash);
        if (matches.length !== 1 || taken.has(matches[0])) continue;
        taken.add(matches[0]);
        renames.set(tab.path, matches[0]);
      }
    }
  }

  const handled = new Set<string>();
  for (const [from, to] of renames) {
    handled.add(from);
    handled.add(to);
  }
  return { renames, handled };
}

function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

function placeName(folder: string): string {
  if (folder === "Archive" || folder === ".archive") return "the Archive";
  if (folder === "") return "the vault root";
  return folder;
}

// The info toast telling the person what moved (at least one rename).
export function outsideMoveText(renames: ReadonlyMap<string, string>): string {
  if (renames.size !== 1) return `${renames.size} open notes were moved outside Velmo`;
  const [[from, to]] = [...renames];
  if (folderOf(from) === folderOf(to)) {
    return `${noteName(from)} was renamed to ${noteName(to)} outside Velmo`;
  }
  return `${noteName(to)} was moved to ${placeName(folderOf(to))} outside Velmo`;
}
