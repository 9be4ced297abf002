#include "corpus/note_composer.h"

#include <algorithm>

#include "corpus/timestamp.h"
#include "vault/link_key.h"

namespace velmo::corpus {
namespace {

// Note streams sit above the streams the plan and the word list use.
constexpr uint64_t kFirstNoteStream = uint64_t{1} << 40;

// Per mille of notes outside the Journal with no task, and with a few (1 to
// 6); the rest have many (8 to 60).
constexpr uint64_t kNotesWithoutTasks = 710;
constexpr uint64_t kNotesWithFewTasks = 210;

// Per mille of English notes typed with typographic punctuation (curly
// quotes and apostrophes, dashes, ellipses), as editors that correct quotes
// write them.
constexpr uint64_t kTypographicNotes = 500;

constexpr std::string_view kContractions[] = {
    "don't", "it's",  "I'm",     "can't", "we're",  "isn't",   "that's",
    "let's", "won't", "doesn't", "I'll",  "you're", "there's", "didn't",
};

constexpr std::string_view kCodeLanguages[] = {"",     "cpp", "python", "bash", "json",
                                               "text", "js",  "sql",    "yaml", "css"};
constexpr std::string_view kStatuses[] = {"draft", "active", "done", "someday"};
constexpr std::string_view kCalloutTypes[] = {"note", "tip", "warning", "info"};
constexpr std::string_view kEmoji[] = {"✅",    "🚀", "⚠️", "📌", "💡", "🔥", "👍",
                                       "🙂", "📅", "⭐",      "❗", "🎉", "😅", "🤔"};

void append_number(std::string& out, uint64_t n) {
  char buf[24];
  size_t len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out += buf[--len];
}

// The fragment a renderer derives from a heading: ASCII lower case, spaces
// as hyphens.
void append_slug(std::string& out, std::string_view heading) {
  for (char c : heading) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c == ' ' ? '-' : c;
  }
}

}  // namespace

NoteComposer::NoteComposer(const VaultPlan& plan, const WordList& words, uint64_t seed)
    : plan_(plan), words_(words), seed_(seed), rng_(seed) {}

void NoteComposer::compose(size_t index, std::string& out) {
  index_ = index;
  rng_ = Rng::for_stream(seed_, kFirstNoteStream + index);
  const PlannedNote& note = plan_.notes()[index];
  const bool journal = note.flags & kJournal;
  language_ = note.language == LanguageId::kEnglish ? nullptr : &Language::get(note.language);
  const size_t target = (note.flags & kLong) ? rng_.between(40000, 150000) : target_size();
  plan_tasks();
  typographic_ = language_ == nullptr && rng_.chance(kTypographicNotes);

  body_.clear();
  if (rng_.chance(journal ? 700 : 450)) frontmatter();
  if (rng_.chance(500)) {
    body_ += "# ";
    body_ += note.name;
    body_ += "\n\n";
  }
  if (rng_.chance(60)) callout("summary");
  if (rng_.chance(400)) paragraph();
  body_ += "## ";
  body_ += note.section;
  body_ += "\n\n";
  while (body_.size() < target) block();

  // Blocks end with a blank line; files end with one line feed, a few none.
  body_.pop_back();
  if (rng_.chance(30)) body_.pop_back();

  if (!(note.flags & kCrLf)) {
    out.swap(body_);
    return;
  }
  out.clear();
  out.reserve(body_.size() + body_.size() / 16);
  for (char c : body_) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

// Per mille: 20% up to 700 bytes, 25% to 1.7 KB, 30% to 3.6 KB, 18% to 10 KB,
// 6.5% to 40 KB and the rest to 150 KB. The median lands near 2 KB.
size_t NoteComposer::target_size() {
  const uint64_t roll = rng_.below(1000);
  if (roll < 200) return rng_.between(80, 700);
  if (roll < 450) return rng_.between(700, 1700);
  if (roll < 750) return rng_.between(1700, 3600);
  if (roll < 930) return rng_.between(3600, 10000);
  if (roll < 995) return rng_.between(10000, 40000);
  return rng_.between(40000, 150000);
}

// Most notes hold no task; some a few; a few (project notes, busy days) many.
// Each note gets a budget of tasks, spent in lists while blocks are written;
// the mean lands near two tasks a note.
void NoteComposer::plan_tasks() {
  const bool journal = plan_.notes()[index_].flags & kJournal;
  const uint64_t roll = rng_.below(1000);
  if (roll < (journal ? 450u : kNotesWithoutTasks)) {
    tasks_left_ = 0;
  } else if (roll < (journal ? 850u : kNotesWithoutTasks + kNotesWithFewTasks)) {
    tasks_left_ = static_cast<uint32_t>(rng_.between(1, 6));
  } else {
    tasks_left_ = static_cast<uint32_t>(rng_.between(8, 60));
  }
}

void NoteComposer::frontmatter() {
  const PlannedNote& note = plan_.notes()[index_];
  body_ += "---\n";
  if (rng_.chance(100)) {
    body_ += "title: \"";
    body_ += note.name;
    body_ += "\"\n";
  }
  if (rng_.chance(800)) {
    const size_t count = rng_.below(5);
    if (rng_.chance(500)) {
      body_ += "tags: [";
      for (size_t i = 0; i < count; ++i) {
        if (i > 0) body_ += ", ";
        tag();
      }
      body_ += "]\n";
    } else {
      body_ += "tags:\n";
      for (size_t i = 0; i < count + 1; ++i) {
        const bool hash = rng_.chance(50);
        body_ += hash ? "  - \"#" : "  - ";
        tag();
        body_ += hash ? "\"\n" : "\n";
      }
    }
  }
  if (rng_.chance(900)) {
    const bool quoted = rng_.chance(150);
    body_ += quoted ? "created_at: \"" : "created_at: ";
    append_timestamp(body_, note.created);
    body_ += quoted ? "\"\n" : "\n";
  }
  if (rng_.chance(200)) {
    body_ += "updated_at: ";
    append_timestamp(body_, note.modified);
    body_ += '\n';
  }
  if (rng_.chance(100)) {
    body_ += "status: ";
    body_ += kStatuses[rng_.below(std::size(kStatuses))];
    body_ += '\n';
  }
  if (rng_.chance(50)) {
    body_ += "properties:\n  priority: ";
    append_number(body_, rng_.between(1, 5));
    body_ += rng_.chance(500) ? "\n  reviewed: true\n" : "\n  reviewed: false\n";
  }
  body_ += rng_.chance(500) ? "---\n\n" : "---\n";
}

void NoteComposer::block() {
  if (tasks_left_ > 0 && rng_.chance(350)) return task_list();
  const uint64_t roll = rng_.below(1000);
  if (roll < 110) return bullet_list();
  if (roll < 160) return numbered_list();
  if (roll < 270) return heading(rng_.chance(700) ? 2 : (rng_.chance(800) ? 3 : 4));
  // Notes in other languages are letters, diaries, reading notes: no code.
  if (roll < 320) return language_ ? paragraph() : code_block();
  if (roll < 370) return quote();
  if (roll < 385) return callout(kCalloutTypes[rng_.below(std::size(kCalloutTypes))]);
  if (roll < 405) return table();
  if (roll < 425) return embed();
  if (roll < 465) return related_links();
  if (roll < 485) {
    body_ += "---\n\n";
    return;
  }
  paragraph();
}

void NoteComposer::heading(int level) {
  body_.append(static_cast<size_t>(level), '#');
  body_ += ' ';
  if (rng_.chance(15)) {
    emoji();
    body_ += ' ';
  }
  capitalized_words(rng_.between(1, 6));
  body_ += "\n\n";
}

void NoteComposer::paragraph() {
  const size_t count = rng_.between(1, 6);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (rng_.chance(100)) {
        body_ += '\n';
      } else {
        gap();
      }
    }
    sentence();
  }
  body_ += "\n\n";
}

void NoteComposer::sentence() {
  const size_t count = rng_.between(4, 16);
  capitalized_words(1);
  for (size_t i = 1; i < count; ++i) {
    inline_item();
    if (rng_.chance(50)) body_ += language_ ? language_->comma() : ",";
  }
  if (typographic_ && rng_.chance(80)) {
    body_ += " — ";
    words(rng_.between(2, 5));
  }
  const uint64_t end = rng_.below(100);
  const bool unspaced = language_ && !language_->spaced();
  if (typographic_ && end >= 97) {
    body_ += "…";
    return;
  }
  if (end < 5) {
    body_ += unspaced ? "？" : "?";
  } else if (end < 8) {
    body_ += unspaced ? "！" : "!";
  } else {
    body_ += language_ ? language_->full_stop() : ".";
  }
  if (rng_.chance(3)) {
    body_ += ' ';
    emoji();
  }
}

// One word of running text after a gap, or now and then, after a space, a
// link, a tag or some markup.
void NoteComposer::inline_item() {
  const uint64_t roll = rng_.below(1000);
  if (roll >= 31) {
    gap();
    if (language_ == nullptr && roll < 46) {
      contraction();
    } else if (typographic_ && roll < 52) {
      body_ += "“";
      words(rng_.between(1, 4));
      body_ += "”";
    } else {
      body_ += word();
    }
    return;
  }
  body_ += ' ';
  if (roll < 8) {
    wiki_link();
  } else if (roll < 11) {
    inline_link();
  } else if (roll < 17) {
    body_ += '#';
    tag();
  } else if (roll < 22) {
    body_ += "**";
    words(rng_.between(1, 3));
    body_ += "**";
  } else if (roll < 24) {
    body_ += "==";
    words(rng_.between(1, 4));
    body_ += "==";
  } else if (roll < 27) {
    body_ += '`';
    body_ += words_.draw_plain(rng_);
    body_ += "()`";
  } else if (roll < 30) {
    body_ += '*';
    words(1);
    body_ += '*';
  } else {
    body_ += "[";
    words(rng_.between(1, 3));
    body_ += "](https://example.com/";
    body_ += words_.draw_plain(rng_);
    body_ += ')';
  }
  // Markup stands apart from unspaced text, or a tag would run on into it.
  if (language_ != nullptr && !language_->spaced()) body_ += ' ';
}

// [[Name]], [[Folder/Name]], [[Name.md]], each optionally with "#Section"
// and/or "|alias"; some name notes that do not exist.
void NoteComposer::wiki_link() {
  const bool missing = rng_.chance(60);
  const size_t target = plan_.draw_link_target(rng_);
  const std::string& name = missing ? plan_.draw_missing_title(rng_) : plan_.notes()[target].name;
  body_ += "[[";
  const uint64_t form = rng_.below(1000);
  if (!missing && form < 80 && !plan_.folder_of(target).empty()) {
    body_ += plan_.folder_of(target);
    body_ += '/';
    body_ += name;
  } else {
    if (missing) {
      body_ += name;
    } else {
      append_link_name(name);
    }
    if (form >= 80 && form < 110) body_ += ".md";
  }
  const uint64_t tail = rng_.below(1000);
  if (!missing && tail < 170) {
    body_ += '#';
    body_ += plan_.notes()[target].section;
  } else if (rng_.chance(25)) {
    // Spaces the resolver trims, typed before "|" or the closing brackets.
    body_ += rng_.chance(200) ? "  " : " ";
  }
  if (tail >= 120 && tail < 320) {
    body_ += '|';
    words(rng_.between(1, 3));
  }
  body_ += "]]";
}

// The name of a link's target as people type it: mostly exactly, sometimes
// in other letter case; a name stored decomposed (as a Mac writes file names)
// mostly typed composed, and a composed name with accents or voiced kana now
// and then typed decomposed.
void NoteComposer::append_link_name(const std::string& name) {
  const uint64_t roll = rng_.below(1000);
  if (!is_ascii(name)) {
    const std::string composed = to_nfc(name);
    if (composed != name && roll < 900) {
      body_ += composed;
      return;
    }
    if (composed == name && roll < 300) {
      body_ += to_nfd(name);
      return;
    }
  }
  if (roll >= 300 && roll < 360) {
    std::string other = vault::lower_case(name);
    if (other == name) other = capitalize_first(name);
    body_ += other;
    return;
  }
  body_ += name;
}

// [text](path.md): by vault path, by name in the same folder or climbing
// with "../"; percent-encoded or in angle brackets; sometimes with a
// fragment; some to notes that do not exist.
void NoteComposer::inline_link() {
  body_ += '[';
  words(rng_.between(1, 4));
  body_ += "](";
  if (rng_.chance(60)) {
    append_encoded(plan_.draw_missing_title(rng_));
    body_ += ".md)";
    return;
  }
  const size_t target = plan_.draw_link_target(rng_);
  const bool angle = rng_.chance(150);
  append_link_destination(target, angle);
  if (!angle && rng_.chance(80)) {
    body_ += '#';
    append_slug(body_, plan_.notes()[target].section);
  }
  body_ += ')';
}

void NoteComposer::append_link_destination(size_t target, bool angle) {
  if (angle) body_ += '<';
  const std::string& here = plan_.folder_of(index_);
  std::string path;
  if (here == plan_.folder_of(target) && rng_.chance(600)) {
    path = plan_.notes()[target].name + ".md";
  } else {
    if (!here.empty() && rng_.chance(200)) {
      const int depth = plan_.folders()[plan_.notes()[index_].folder].depth;
      for (int i = 0; i < depth; ++i) path += "../";
    }
    plan_.append_note_path(path, target);
  }
  if (rng_.chance(30)) path = vault::lower_case(path);
  if (angle) {
    body_ += path;
    body_ += '>';
  } else {
    append_encoded(path);
  }
}

// A tag, in notes of other languages often one of theirs; a few tags now
// and then in their other spelling ("Work" beside "work").
void NoteComposer::tag() {
  const size_t tag =
      language_ && rng_.chance(500) ? plan_.draw_non_ascii_tag(rng_) : plan_.draw_tag(rng_);
  const std::string& other = plan_.tag_spellings()[tag];
  body_ += !other.empty() && rng_.chance(250) ? other : plan_.tags()[tag];
}

// An English contraction, its apostrophe typographic in notes typed so.
void NoteComposer::contraction() {
  const std::string_view word = kContractions[rng_.below(std::size(kContractions))];
  if (!typographic_) {
    body_ += word;
    return;
  }
  for (char c : word) {
    if (c == '\'') {
      body_ += "’";
    } else {
      body_ += c;
    }
  }
}

void NoteComposer::emoji() { body_ += kEmoji[rng_.below(std::size(kEmoji))]; }

// Percent-encodes every byte but unreserved ones and "/".
void NoteComposer::append_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '-' || u == '.' || u == '_' || u == '~' || u == '/';
    if (keep) {
      body_ += c;
    } else {
      body_ += '%';
      body_ += kHex[u >> 4];
      body_ += kHex[u & 15];
    }
  }
}

void NoteComposer::bullet_list() {
  const char* marker = rng_.chance(800) ? "- " : "* ";
  const size_t count = rng_.between(2, 7);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && rng_.chance(150)) body_ += "  ";
    body_ += marker;
    if (rng_.chance(10)) {
      emoji();
      body_ += ' ';
    }
    capitalized_words(1);
    const size_t more = rng_.between(2, 11);
    for (size_t w = 0; w < more; ++w) inline_item();
    body_ += '\n';
  }
  body_ += '\n';
}

void NoteComposer::numbered_list() {
  const size_t count = rng_.between(2, 8);
  for (size_t i = 0; i < count; ++i) {
    append_number(body_, i + 1);
    body_ += ". ";
    sentence();
    body_ += '\n';
  }
  body_ += '\n';
}

// "- [ ] ..." and "- [x] ...", some nested, some with a tag, a link or an
// emoji.
void NoteComposer::task_list() {
  const size_t count = std::min<size_t>(tasks_left_, rng_.between(1, 8));
  tasks_left_ -= static_cast<uint32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && rng_.chance(100)) body_ += "  ";
    body_ += rng_.chance(950) ? "- [" : "* [";
    const uint64_t state = rng_.below(1000);
    body_ += state < 620 ? ' ' : (state < 970 ? 'x' : 'X');
    body_ += "] ";
    capitalized_words(1);
    gap();
    words(rng_.between(1, 7));
    if (rng_.chance(100)) {
      body_ += " #";
      tag();
    }
    if (rng_.chance(100)) {
      body_ += ' ';
      wiki_link();
    }
    if (rng_.chance(20)) {
      body_ += ' ';
      emoji();
    }
    body_ += '\n';
  }
  body_ += '\n';
}

void NoteComposer::code_block() {
  const std::string_view fence = rng_.chance(150) ? "~~~" : "```";
  body_ += fence;
  body_ += kCodeLanguages[rng_.below(std::size(kCodeLanguages))];
  body_ += '\n';
  const size_t lines = rng_.between(2, 14);
  for (size_t i = 0; i < lines; ++i) {
    body_.append(2 * rng_.below(3), ' ');
    switch (rng_.below(5)) {
      case 0:
        body_ += words_.draw_plain(rng_);
        body_ += " = ";
        body_ += words_.draw_plain(rng_);
        body_ += '(';
        append_number(body_, rng_.below(100));
        body_ += ");";
        break;
      case 1:
        body_ += "if ";
        body_ += words_.draw_plain(rng_);
        body_ += " > ";
        append_number(body_, rng_.below(1000));
        body_ += ':';
        break;
      case 2:
        body_ += "# ";
        words(rng_.between(2, 8));
        break;
      case 3:
        body_ += "return ";
        body_ += words_.draw_plain(rng_);
        body_ += '_';
        body_ += words_.draw_plain(rng_);
        break;
      default:
        body_ += words_.draw_plain(rng_);
        body_ += '.';
        body_ += words_.draw_plain(rng_);
        body_ += "(\"";
        words(rng_.between(1, 3));
        body_ += "\")";
        break;
    }
    body_ += '\n';
  }
  body_ += fence;
  body_ += "\n\n";
}

void NoteComposer::quote() {
  const size_t lines = rng_.between(1, 3);
  for (size_t i = 0; i < lines; ++i) {
    body_ += "> ";
    sentence();
    body_ += '\n';
  }
  body_ += '\n';
}

void NoteComposer::callout(std::string_view type) {
  body_ += "> [!";
  body_ += type;
  body_ += "] ";
  capitalized_words(rng_.between(1, 3));
  body_ += '\n';
  const size_t lines = rng_.between(1, 3);
  for (size_t i = 0; i < lines; ++i) {
    body_ += "> ";
    sentence();
    body_ += '\n';
  }
  body_ += '\n';
}

void NoteComposer::table() {
  const size_t columns = rng_.between(2, 4);
  const size_t rows = rng_.between(2, 6);
  body_ += '|';
  for (size_t c = 0; c < columns; ++c) {
    body_ += ' ';
    capitalized_words(1);
    body_ += " |";
  }
  body_ += "\n|";
  for (size_t c = 0; c < columns; ++c) body_ += " --- |";
  body_ += '\n';
  for (size_t r = 0; r < rows; ++r) {
    body_ += '|';
    for (size_t c = 0; c < columns; ++c) {
      body_ += ' ';
      if (c > 0 && rng_.chance(300)) {
        append_number(body_, rng_.below(10000));
      } else {
        words(rng_.between(1, 2));
      }
      body_ += " |";
    }
    body_ += '\n';
  }
  body_ += '\n';
}

// An attachment shown or linked, or another note embedded.
void NoteComposer::embed() {
  const auto& attachments = plan_.attachments();
  if (attachments.empty() || rng_.chance(200)) {
    body_ += "![[";
    body_ += plan_.notes()[plan_.draw_link_target(rng_)].name;
    body_ += "]]\n\n";
    return;
  }
  const PlannedAttachment& a = attachments[rng_.below(attachments.size())];
  if (a.kind == AttachmentKind::kPng && rng_.chance(500)) {
    body_ += "![[";
    body_ += a.name;
    body_ += "]]\n\n";
    return;
  }
  body_ += a.kind == AttachmentKind::kPng ? "![" : "[";
  words(rng_.between(1, 3));
  body_ += "](";
  body_ += kAttachmentsFolder;
  body_ += '/';
  append_encoded(a.name);
  body_ += ")\n\n";
}

void NoteComposer::related_links() {
  body_ += rng_.chance(500) ? "### Related\n\n" : "Related:\n";
  const size_t count = rng_.between(2, 5);
  for (size_t i = 0; i < count; ++i) {
    body_ += "- ";
    if (rng_.chance(800)) {
      wiki_link();
    } else {
      inline_link();
    }
    body_ += '\n';
  }
  body_ += '\n';
}

std::string_view NoteComposer::word() {
  return language_ ? language_->draw(rng_) : words_.draw(rng_);
}

// The space between two words, none in scripts written without.
void NoteComposer::gap() {
  if (language_ == nullptr || language_->spaced()) body_ += ' ';
}

void NoteComposer::words(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) gap();
    body_ += word();
  }
}

void NoteComposer::capitalized_words(size_t count) {
  const std::string_view first = word();
  if (!first.empty() && first[0] >= 'a' && first[0] <= 'z') {
    body_ += static_cast<char>(first[0] - 'a' + 'A');
    body_ += first.substr(1);
  } else if (language_ != nullptr && language_->spaced()) {
    body_ += capitalize_first(first);
  } else {
    body_ += first;
  }
  for (size_t i = 1; i < count; ++i) {
    gap();
    body_ += word();
  }
}

}  // namespace velmo::corpus
