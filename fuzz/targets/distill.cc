// What the index takes from a note's text: tasks, summary, highlights and
// title.
#include <string>

#include "fuzz/fuzz_target.h"
#include "search/distill.h"
#include "search/tasks.h"
#include "vault/note.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& task : velmo::search::extract_tasks_from_content(text)) (void)task;
  (void)velmo::search::extract_summary(text);
  (void)velmo::search::extract_highlights(text);
  (void)velmo::vault::extract_title(text);
  return 0;
}
