// A small generated vault for browser tests: notes spread over a few
// folders, an Inbox, and one image in the attachments folder, written
// under the test host's home so the host may open it.
import { mkdirSync, writeFileSync } from "node:fs";
import { crc32, deflateSync } from "node:zlib";
import { join } from "node:path";

export interface TestVault {
  root: string;     // absolute folder, under the host's home
  notes: string[];  // vault-relative paths of the notes, in writing order
  image: string;    // absolute path of the PNG in ".attachments"
}

export interface VaultOptions {
  name?: string;       // the folder's name under the home; "Vault"
  notes?: number;      // how many notes; 6
  folders?: string[];  // where they go, in turn; "" is the top level
}

// A PNG of `width` x `height` RGB pixels, `colour(x, y)` each.
export function encodePng(width: number, height: number,
                          colour: (x: number, y: number) => [number, number, number]): Buffer {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);  // each row opens with filter type 0
    for (let x = 0; x < width; x++) rows.set(colour(x, y), row + 1 + x * 3);
  }
  const chunk = (type: string, body: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8 bits, RGB, no interlace
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// The image every test vault holds: 32 x 32, red on the left, blue on the right.
const kImage = encodePng(32, 32, (x) => (x < 16 ? [220, 40, 40] : [40, 80, 220]));

export function makeVault(home: string, options: VaultOptions = {}): TestVault {
  const root = join(home, options.name ?? "Vault");
  const folders = options.folders ?? ["", "Projects", "Projects/Alpha", "Inbox", "Reading"];
  const count = options.notes ?? 6;
  const notes: string[] = [];
  for (let i = 0; i < count; i++) {
    const folder = folders[i % folders.length];
    const rel = (folder ? `${folder}/` : "") + `Note ${i + 1}.md`;
    mkdirSync(join(root, folder), { recursive: true });
    const links = i > 0 ? `\nSee [[Note ${i}]].\n` : "\n";
    writeFileSync(join(root, rel),
      `---\ntags: [test, n${i + 1}]\n---\n# Note ${i + 1}\n\nText of note ${i + 1}.${links}- [ ] task ${i + 1}\n`);
    notes.push(rel);
  }
  mkdirSync(join(root, ".attachments"), { recursive: true });
  const image = join(root, ".attachments", "red green.png");
  writeFileSync(image, kImage);
  return { root, notes, image };
}
