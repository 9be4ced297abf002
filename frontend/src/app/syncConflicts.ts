// Copies of notes made by file-synchronisation services: a file named as
// a conflicted copy of a note beside it. Each pair is announced once per
// vault; copies the page's own editor saved as conflict copies are not
// announced.

export interface ConflictPair {
  source: string;  // the note the copy was made of (vault-relative)
  copy: string;    // the copy (vault-relative)
}

// File-name patterns of conflicted copies, most specific first; the first
// group is the source note's name without ".md". File names are at most a
// few hundred bytes, which bounds the patterns' backtracking.
const kCopyPatterns: readonly RegExp[] = [
  /^(.+) \((?:.+?['’]s )?conflicted copy(?: \d{4}-\d{2}-\d{2})?(?: \(\d+\))?\)\.md$/i,
  /^(.+) \(conflicted copy [^()]+\)\.md$/i,
  /^(.+)\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7}\.md$/,
  /^(.+) \(conflict \d{4}-\d{2}-\d{2} \d{4}\)\.md$/,
];

function splitPath(path: string): { folder: string; name: string } {
  const slash = path.lastIndexOf("/");
  return slash < 0
    ? { folder: "", name: path }
    : { folder: path.slice(0, slash + 1), name: path.slice(slash + 1) };
}

// The conflict pairs among `paths`: a copy whose source note (same folder,
// the captured name plus ".md") is also among them. The first pattern that
// matches decides.
export function findConflictPairs(paths: readonly string[]): ConflictPair[] {
  const present = new Set(paths);
  const pairs: ConflictPair[] = [];
  for (const path of paths) {
    const { folder, name } = splitPath(path);
    const match = kCopyPatterns.map((pattern) => pattern.exec(name)).find((m) => m !== null);
    if (!match) continue;
    const source = folder + match[1] + ".md";
    if (source !== path && present.has(source)) pairs.push({ source, copy: path });
  }
  return pairs;
}

// Remembers, for the open vault, which pairs were announced and which
// copies this window made itself.
export class ConflictTracker {
  private announced = new Set<string>();  // copies announced for this vault
  private ownCopies = new Set<string>();  // copies saved by this window

  // Another vault opened: nothing announced yet.
  reset(): void {
    this.announced.clear();
    this.ownCopies.clear();
  }

  // A conflict copy this window's editor saved; never announced.
  addOwnCopy(path: string): void {
    this.ownCopies.add(path);
  }

  // The pairs among `paths` not announced before, now remembered.
  takeNew(paths: readonly string[]): ConflictPair[] {
    const fresh = findConflictPairs(paths).filter(
      (pair) => !this.announced.has(pair.copy) && !this.ownCopies.has(pair.copy),
    );
    for (const pair of fresh) this.announced.add(pair.copy);
    return fresh;
  }
}

export function noteName(path: string): string {
  const name = splitPath(path).name;
  return name.endsWith(".md") ? name.slice(0, -3) : name;
}

// The toast for newly found pairs (at least one).
export function conflictToastText(pairs: readonly ConflictPair[]): string {
  return pairs.length === 1
    ? `Sync conflict: "${noteName(pairs[0].source)}" has a second version from another device`
    : `${pairs.length} notes have sync conflicts`;
}
