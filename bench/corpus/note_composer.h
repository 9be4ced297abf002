// NoteComposer: writes the bytes of one planned note: optional YAML
// frontmatter, then Markdown blocks (headings, paragraphs, lists, tasks,
// code fences, quotes, callouts, tables, embeds) until the note reaches a
// size drawn from a skewed law: many short notes, a few very long ones.
//
// What it writes follows real vaults where the app's work depends on it:
// text in the note's language (a few notes are French, German, Greek,
// Russian, Chinese or Japanese), a few emoji, tags in other letter case,
// links spelled in other case or normal form than their target's name or
// with spaces before the closing brackets, and tasks on a minority of notes,
// a few of them with many.
#ifndef VELMO_BENCH_CORPUS_NOTE_COMPOSER_H_
#define VELMO_BENCH_CORPUS_NOTE_COMPOSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corpus/languages.h"
#include "corpus/rng.h"
#include "corpus/vault_plan.h"
#include "corpus/word_list.h"

namespace velmo::corpus {

class NoteComposer {
 public:
  // REQUIRES: `plan` and `words` outlive the composer.
  NoteComposer(const VaultPlan& plan, const WordList& words, uint64_t seed);

  // Replaces `out` with the content of note `index`. The note draws from its
  // own random stream, so its bytes depend on the seed, the plan and the
  // index only.
  void compose(size_t index, std::string& out);

 private:
  size_t target_size();
  void plan_tasks();
  void frontmatter();
  void block();
  void heading(int level);
  void paragraph();
  void sentence();
  void bullet_list();
  void numbered_list();
  void task_list();
  void code_block();
  void quote();
  void callout(std::string_view type);
  void table();
  void embed();
  void related_links();
  void inline_item();
  void wiki_link();
  void inline_link();
  void tag();
  void emoji();
  void contraction();
  void append_tag(const std::string& tag);
  void append_link_name(const std::string& name);
  void words(size_t count);
  void capitalized_words(size_t count);
  void gap();
  std::string_view word();
  void append_link_destination(size_t target, bool angle);
  void append_encoded(std::string_view text);

  const VaultPlan& plan_;
  const WordList& words_;
  uint64_t seed_;
  Rng rng_;                             // the current note's stream
  size_t index_ = 0;                    // the current note
  const Language* language_ = nullptr;  // the current note's, none for English
  uint32_t tasks_left_ = 0;             // tasks the note may still get
  bool typographic_ = false;            // curly quotes, dashes and ellipses
  std::string body_;                    // the note with LF line ends
};

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_NOTE_COMPOSER_H_
