// Fenced code languages from the component's catalogue, matched by the
// first word of the info string against each language's name, aliases
// and file extensions. Each language's support is a chunk of its own,
// loaded the first time a block needs it.
import type { LanguageDescription } from "@codemirror/language";
import { languages } from "@codemirror/language-data";

let byWord: Map<string, LanguageDescription> | null = null;

// Every name, alias and extension, lower-cased; the first language to
// claim a word keeps it.
function wordTable(): Map<string, LanguageDescription> {
  if (byWord) return byWord;
  byWord = new Map();
  for (const language of languages) {
    for (const word of [language.name, ...language.alias, ...language.extensions]) {
      const key = word.toLowerCase();
      if (!byWord.has(key)) byWord.set(key, language);
    }
  }
  return byWord;
}

// The language a fenced block's info string names, or null.
export function codeLanguageFor(info: string): LanguageDescription | null {
  const word = /^\s*([^\s{]+)/.exec(info)?.[1];
  return word ? wordTable().get(word.toLowerCase()) ?? null : null;
}
