/*
 * Checks resolution through the public interface with tables of links, each giving a target, the
 * note it is written in and the expected outcome. Every table runs through one helper, which
 * compares both the path found and the way it was found. The tests build small vaults whose names
 * and keys collide on purpose, so that a wrong order of lookup or ranking changes the answer.
 */
#include "vault/link_resolver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmo::vault {
namespace {

// A case that leaves out found_by expects a match by file name, which keeps the ranking table
// short.
struct Case {
  std::string_view target;
  std::string_view from;
  std::optional<std::string_view> path;  // none: nothing found
  FoundBy found_by = FoundBy::kFileName;
};

void expect_resolutions(const LinkResolver& resolver, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const auto found = resolver.resolve_via(c.target, c.from);
    const std::string label = std::string(c.target) + " from " + std::string(c.from);
    if (!c.path) {
      // The message reads `found` only when the expectation fails, which is when it holds a value.
      EXPECT_FALSE(found.has_value()) << label << " gave " << found->path;
      continue;
    }
    // A missing result leaves the helper at once, so the dereferences below are not reached and
    // the rest of that table is not run.
    ASSERT_TRUE(found.has_value()) << label;
    EXPECT_EQ(found->path, *c.path) << label;
    EXPECT_EQ(found->found_by, c.found_by) << label;
  }
}

TEST(LinkResolverTest, ResolvesByPathRelativeOrName) {
  const std::vector<std::string> notes = {"Plan.md", "projects/Plan.md", "projects/tasks.md",
                                          "x.md",    "a/b/c.md",         "Caf\u00e9.md",
                                          "home.md"};
  const LinkResolver resolver(notes);
  // The linking note need not be in the vault, since only its folder counts: "b/c" from the
  // unlisted "a/n.md" misses as a vault path, then joins to "a/b/c". "Plan" from
  // "projects/tasks.md" takes the note beside it, although "Plan.md" ranks higher with fewer
  // slashes.
  expect_resolutions(
      resolver,
      {
          {"Plan", "projects/tasks.md", "projects/Plan.md", FoundBy::kFileName},
          {"Plan", "home.md", "Plan.md", FoundBy::kFileName},
          {"plan.MD", "home.md", "Plan.md", FoundBy::kFileName},
          {"  Plan\u00a0", "home.md", "Plan.md", FoundBy::kFileName},
          {"projects/plan", "home.md", "projects/Plan.md", FoundBy::kVaultPath},
          {"/projects/plan", "home.md", "projects/Plan.md", FoundBy::kVaultPath},
          {"/PROJECTS/Plan.md", "a/b/c.md", "projects/Plan.md", FoundBy::kVaultPath},
          {"../Plan", "projects/tasks.md", "Plan.md", FoundBy::kRelative},
          {"./tasks", "projects/tasks.md", "projects/tasks.md", FoundBy::kRelative},
          {"b/c", "a/n.md", "a/b/c.md", FoundBy::kRelative},
          {"../../x", "home.md", "x.md", FoundBy::kFileName},  // relative fails, name wins
          {"/nowhere/Plan", "home.md", "Plan.md", FoundBy::kFileName},
          {"nowhere/tasks.md", "home.md", "projects/tasks.md", FoundBy::kFileName},
          {"tasks", "home.md", "projects/tasks.md", FoundBy::kFileName},
          {"Cafe\u0301", "home.md", "Caf\u00e9.md", FoundBy::kFileName},
          {"CAF\u00c9.md", "home.md", "Caf\u00e9.md", FoundBy::kFileName},
          {"", "home.md", std::nullopt},
          {" \t", "home.md", std::nullopt},
          {"missing", "home.md", std::nullopt},
          {"../missing", "a/b/c.md", std::nullopt},
          {".md", "home.md", std::nullopt},
      });
}

TEST(LinkResolverTest, RanksNotesSharingAName) {
  // Fewer "/" first, then the key of the whole path, then the path itself;
  // the linking note's own folder wins over the ranking.
  const std::vector<std::string> notes = {"z/n.md", "a/b/n.md", "b/n.md", "B/n.md", "Z/N.md"};
  // The ranking comes out as "B/n.md", "b/n.md", "Z/N.md", "z/n.md", "a/b/n.md". The first two
  // share a key, so the bytes of the path decide and "B" sorts before "b"; the last has two
  // slashes and follows the rest, even though its key sorts first.
  const LinkResolver resolver(notes);
  expect_resolutions(resolver, {
                                   {"n", "root.md", "B/n.md"},
                                   {"n", "a/b/x.md", "a/b/n.md"},
                                   {"n", "Z/q.md", "Z/N.md"},  // first of its folder in the ranking
                                   {"N", "z/q.md", "Z/N.md"},
                                   {"n", "c/q.md", "B/n.md"},
                               });
}

TEST(LinkResolverTest, FirstOfTwoPathsWithOneKeyWinsByPath) {
  // Both paths have the key "docs/plan", so list order alone decides. The two targets reach the
  // same lookup, one through the leading slash and one without it.
  const std::vector<std::string> notes = {"Docs/Plan.md", "docs/plan.md"};
  const LinkResolver resolver(notes);
  expect_resolutions(resolver, {
                                   {"/docs/PLAN", "x.md", "Docs/Plan.md", FoundBy::kVaultPath},
                                   {"docs/plan", "x.md", "Docs/Plan.md", FoundBy::kVaultPath},
                               });
}

// A bare name goes straight to the name lookup, so this searches an index that was
// default-constructed and never filled.
TEST(LinkResolverTest, EmptyResolverFindsNothing) {
  const LinkResolver resolver;
  EXPECT_FALSE(resolver.resolve_via("a", "b.md").has_value());
  EXPECT_EQ(resolver.size(), 0u);
}

}  // namespace
}  // namespace velmo::vault
