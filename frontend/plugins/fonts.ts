// The two font families, taken from their npm packages and served from the
// page's own "/fonts/" folder: "/fonts/<family>-<weight>-<subset>.woff2".
// The files are copied into a generated public folder ("<outDir>-public")
// that the build copies as it is; the page imports "virtual:fonts.css", the
// @font-face rules for them. The unicode ranges come from the packages' own
// style sheets, so a subset always covers exactly the glyphs its file holds.
import { copyFileSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import type { Plugin } from "vite";

interface Family {
  name: string; // the CSS family name
  slug: string; // the npm package under @fontsource/, and the files' prefix
  weights: number[];
}

const families: Family[] = [
  { name: "Inter", slug: "inter", weights: [400, 500, 600, 700] },
  { name: "JetBrains Mono", slug: "jetbrains-mono", weights: [400, 500] },
];

const subsets = ["latin", "latin-ext"] as const;

const virtualId = "virtual:fonts.css";
const resolvedId = "\0" + virtualId;
const require = createRequire(import.meta.url);

function packageDir(slug: string): string {
  return dirname(require.resolve(`@fontsource/${slug}/package.json`));
}

// The unicode-range of one subset's @font-face in the package's style sheet
// for that weight.
function unicodeRange(slug: string, weight: number, subset: string): string {
  const css = readFileSync(join(packageDir(slug), `${weight}.css`), "utf8");
  const marker = `/* ${slug}-${subset}-${weight}-normal */`;
  const start = css.indexOf(marker);
  if (start < 0) throw new Error(`@fontsource/${slug} has no ${subset} ${weight} face`);
  const block = css.slice(start, css.indexOf("}", start));
  const range = /unicode-range:\s*([^;]+);/.exec(block);
  if (!range) throw new Error(`@fontsource/${slug} ${subset} ${weight} has no unicode-range`);
  return range[1].trim();
}

function fontPath(slug: string, weight: number, subset: string): string {
  return `fonts/${slug}-${weight}-${subset}.woff2`;
}

function faces(): { css: string; files: { fileName: string; source: string }[] } {
  const rules: string[] = [];
  const files: { fileName: string; source: string }[] = [];
  for (const family of families) {
    for (const weight of family.weights) {
      for (const subset of subsets) {
        const fileName = fontPath(family.slug, weight, subset);
        files.push({
          fileName,
          source: join(packageDir(family.slug), "files", `${family.slug}-${subset}-${weight}-normal.woff2`),
        });
        rules.push(
          `@font-face{font-family:"${family.name}";font-style:normal;font-weight:${weight};` +
            `font-display:swap;src:url(/${fileName}) format("woff2");` +
            `unicode-range:${unicodeRange(family.slug, weight, subset)}}`,
        );
      }
    }
  }
  return { css: rules.join("\n"), files };
}

export function fonts(): Plugin {
  const { css, files } = faces();
  return {
    name: "velmo-fonts",
    config(config, env) {
      // Only a build gathers the files (a dev server shows the fallback
      // fonts; the tests need none), beside its output folder, so that two
      // builds into different folders never share them.
      if (env.command !== "build" || process.env.VITEST) return;
      const outDir = resolve(config.root ?? process.cwd(), config.build?.outDir ?? "dist");
      const publicDir = `${outDir}-public`;
      rmSync(publicDir, { recursive: true, force: true });
      mkdirSync(join(publicDir, "fonts"), { recursive: true });
      for (const file of files) copyFileSync(file.source, join(publicDir, file.fileName));
      return { publicDir };
    },
    resolveId(id) {
      return id === virtualId ? resolvedId : undefined;
    },
    load(id) {
      return id === resolvedId ? css : undefined;
    },
  };
}
