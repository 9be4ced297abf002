// The words of the prompt shown when a chosen folder looks too broad to be
// a vault of its own.

export interface FolderCounts {
  folders: number;
  files: number;
  notes: number;
  capped: boolean;  // the counting stopped at its limit
}

function counted(count: number, capped: boolean, one: string, many: string): string {
  return `${count}${capped ? "+" : ""} ${count === 1 ? one : many}`;
}

export function lastSegment(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || trimmed || path;
}

export function vaultPromptTitle(name: string): string {
  return `Use “${name}” for your notes?`;
}

// The body: what the folder holds (when it holds anything besides notes),
// then why a folder of its own is better. Notes are counted exactly, so
// they never carry the "+".
export function vaultPromptBody(name: string, counts: FolderCounts): string {
  let holds = "";
  if (counts.folders + counts.files > 0) {
    const notes = counts.notes === 0 ? "no notes" : counted(counts.notes, false, "note", "notes");
    holds =
      `It holds ${counted(counts.folders, counts.capped, "folder", "folders")} and ` +
      `${counted(counts.files, counts.capped, "other file", "other files")}, but ${notes}. `;
  }
  return (
    holds +
    `Velmo would add an Inbox to “${name}” and keep an eye on everything inside it. ` +
    "A folder of its own keeps your notes tidy and Velmo fast."
  );
}
