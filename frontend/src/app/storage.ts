// The page's local storage, shared by the three windows (one origin): the
// vault to re-open at start and the recent lists. Storage that cannot be
// read or written never breaks a screen: reads fall back to nothing and
// failed writes are dropped.

export const kLastVaultKey = "lastVaultPath";
export const kRecentVaultsKey = "recentVaults";
export const kRecentNotesPrefix = "recentNotes:";
export const kRecentLimit = 10;

// The legacy top-level archive folder, read as "Archive".
const kLegacyArchive = ".archive";
const kArchive = "Archive";

// The storage the page uses; tests may pass their own.
export type StorageLike = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function pageStorage(): StorageLike | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readItem(key: string, storage = pageStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string, storage = pageStorage()): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // A full or refused storage only loses the remembered value.
  }
}

export function removeItem(key: string, storage = pageStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // As above.
  }
}

// The texts of a stored JSON array; anything else reads as empty and
// entries that are not texts are dropped.
function readTextList(key: string, storage: StorageLike | null): string[] {
  const raw = readItem(key, storage);
  if (raw === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((entry): entry is string => typeof entry === "string");
}

export function readLastVault(storage = pageStorage()): string | null {
  return readItem(kLastVaultKey, storage);
}

export function readRecentVaults(storage = pageStorage()): string[] {
  return readTextList(kRecentVaultsKey, storage).slice(0, kRecentLimit);
}

export function writeRecentVaults(list: readonly string[], storage = pageStorage()): void {
  writeItem(kRecentVaultsKey, JSON.stringify(list.slice(0, kRecentLimit)), storage);
}

// `path` first, any other occurrence removed, cut to the limit.
export function withRecentFirst(list: readonly string[], path: string): string[] {
  return [path, ...list.filter((entry) => entry !== path)].slice(0, kRecentLimit);
}

export function recentNotesKey(vaultPath: string): string {
  return kRecentNotesPrefix + vaultPath;
}

// A path under the legacy ".archive" folder, as the same path under
// "Archive"; any other path unchanged.
export function withoutLegacyArchive(path: string): string {
  if (path === kLegacyArchive) return kArchive;
  if (path.startsWith(kLegacyArchive + "/")) return kArchive + path.slice(kLegacyArchive.length);
  return path;
}

export function readRecentNotes(vaultPath: string, storage = pageStorage()): string[] {
  return readTextList(recentNotesKey(vaultPath), storage)
    .map(withoutLegacyArchive)
    .slice(0, kRecentLimit);
}

export function writeRecentNotes(
  vaultPath: string,
  list: readonly string[],
  storage = pageStorage(),
): void {
  writeItem(recentNotesKey(vaultPath), JSON.stringify(list.slice(0, kRecentLimit)), storage);
}
