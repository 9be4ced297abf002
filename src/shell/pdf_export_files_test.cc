/*
 * Exercises the path checks, the naming, the sweep, the end-marker test and the final move, mostly
 * on real files in a scratch folder. The naming test is the exception: it works on made-up paths
 * such as "/docs/Notes.pdf" and touches no disk. Refusals and failures are compared by their exact
 * text through why(), so rewording a message in the code means changing it here too. The tests
 * share no files, since each one that needs a folder makes its own.
 */
#include "shell/pdf_export_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/scratch_folder.h"

namespace velmo::shell::pdf_export {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Why `outcome` failed; "(succeeded)" when it did not.
template <class T>
std::string why(const std::expected<T, std::string>& outcome) {
  return outcome ? "(succeeded)" : outcome.error();
}

TEST(PdfExportFilesTest, TargetPathsAreRefusedOrAcceptedByTheirShape) {
  ScratchFolder dir;
  const std::string root = dir.path().string();
  dir.write("old.pdf", "old");
  // The name ends in ".pdf", so the path gets past the extension check and reaches the folder
  // check.
  fs::create_directory(dir.path() / "folder.pdf");
  fs::create_symlink(dir.path() / "old.pdf", dir.path() / "link.pdf");
  // One link stands as the file itself and is refused below; this one stands as the folder on the
  // way to x.pdf and is accepted.
  fs::create_symlink(dir.path() / "folder.pdf", dir.path() / "via");
  struct Case {
    std::string path;
    std::string refusal;  // empty: accepted
  };
  // The order of the checks shows in the texts: "/old.pdf/a.pdf" has a good extension but a
  // regular file as its folder, so the folder is what it is refused for. The explicit length 7 in
  // the NUL row keeps the bytes after the NUL, which a plain literal would lose.
  const Case cases[] = {
      {"notes/a.pdf", "the path isn't absolute"},
      {"a.pdf", "the path isn't absolute"},
      {root + "/new.PDF", ""},
      {root + "/new.pdf/", ""},
      {root + "/old.pdf", ""},
      {root + "/via/x.pdf", ""},
      {root + "/a.pdf.txt", "it can only be written to a .pdf file"},
      {root + "/pdf", "it can only be written to a .pdf file"},
      {root + "/.pdf", "it can only be written to a .pdf file"},
      {root + "/", "it can only be written to a .pdf file"},
      {root + "/a.pdf/..", "it can only be written to a .pdf file"},
      {root + std::string("/a\0.pdf", 7), "it can only be written to a .pdf file"},
      {root + "/missing/a.pdf", "its folder doesn't exist"},
      {root + "/old.pdf/a.pdf", "its folder doesn't exist"},
      {root + "/folder.pdf", "a folder has that name"},
      {root + "/link.pdf", "the file there is a link"},
  };
  for (const Case& c : cases) {
    auto checked = checked_out_path(c.path);
    if (c.refusal.empty()) {
      // The message is built only when the expectation fails, so error() isn't read on an accepted
      // path.
      EXPECT_TRUE(checked.has_value()) << c.path << ": " << checked.error();
    } else {
      EXPECT_EQ(why(checked), c.refusal) << c.path;
    }
  }
  // The trailing slash has to be gone from the returned path, not just tolerated, since the
  // temporary's name is derived from it.
  EXPECT_EQ(checked_out_path(root + "/new.pdf/").value(), dir.path() / "new.pdf");
}

TEST(PdfExportFilesTest, StaleTemporariesAreClearedByNameAndNothingElse) {
  ScratchFolder dir;
  // The last name has no pid at all: the sweep goes by the shape of the name and doesn't read the
  // number.
  const char* stale[] = {".a.pdf.velmo-export-99999.pdf", "..a.pdf.velmo-export-1.pdf.measure.pdf",
                         ".x.velmo-export-.pdf"};
  // The first three names each miss exactly one condition: the infix, the leading dot, and the
  // ".pdf" ending.
  const char* kept[] = {".a.pdf.velmo-exp-1.pdf", "a.velmo-export-1.pdf",
                        ".a.velmo-export-1.pdf.txt", "notes.pdf"};
  for (const char* name : stale) dir.write(name, "%PDF");
  for (const char* name : kept) dir.write(name, "%PDF");
  // This folder and the link below have matching names, so only the file type check spares them.
  fs::create_directory(dir.path() / ".dir.velmo-export-1.pdf");
  dir.write("keep/inside.pdf", "kept");
  fs::create_symlink(dir.path() / "keep/inside.pdf", dir.path() / ".link.velmo-export-1.pdf");

  clear_stale_temps(dir.path() / "notes.pdf");

  for (const char* name : stale) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".dir.velmo-export-1.pdf"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".link.velmo-export-1.pdf"));
  EXPECT_EQ(dir.read("keep/inside.pdf"), "kept");
  clear_stale_temps(dir.path() / "missing/notes.pdf");  // an unlistable folder is no failure
}

TEST(PdfExportFilesTest, TemporaryNamesHideBesideTheTargetWithinTheNameLimit) {
  const std::string pid = std::to_string(::getpid());
  const fs::path temp = temp_sibling("/docs/Notes.pdf");
  EXPECT_EQ(temp, fs::path("/docs/.Notes.pdf.velmo-export-" + pid + ".pdf"));
  EXPECT_EQ(measure_sibling(temp),
            fs::path("/docs/..Notes.pdf.velmo-export-" + pid + ".pdf.measure.pdf"));
  // The sweep uses this same test, so whatever the two naming functions produce can be cleared
  // after an interrupted export.
  EXPECT_TRUE(is_export_temp_name(temp.filename().native()));
  EXPECT_TRUE(is_export_temp_name(measure_sibling(temp).filename().native()));

  // Ill-formed bytes are replaced.
  EXPECT_EQ(temp_sibling("/d/a\xFF.pdf").filename(),
            fs::path(".a\xEF\xBF\xBD.pdf.velmo-export-" + pid + ".pdf"));

  // A name at the 255-byte limit, of two-byte characters: the measuring
  // file's name still fits, cut at a whole character.
  std::string long_name;
  while (long_name.size() + 2 <= 251) long_name += "\xC3\xA9";  // é
  // 125 characters of two bytes and the extension make 254 bytes.
  long_name += ".pdf";
  const fs::path long_temp = temp_sibling(fs::path("/d") / long_name);
  const std::string measure = measure_sibling(long_temp).filename().native();
  EXPECT_LE(measure.size(), 255u);
  // Cutting between two-byte characters wastes one byte at most. With a four-digit pid the room is
  // 219 bytes, 218 are kept, and the measuring name comes to 254.
  EXPECT_GE(measure.size(), 254u);
  EXPECT_TRUE(is_export_temp_name(measure));
  // Without the leading dot, the infix starts right after the kept part of the name, so its offset
  // is the number of bytes kept, and an odd one would mean half a character.
  const std::string kept = long_temp.filename().native().substr(1);
  EXPECT_EQ(kept.find(".velmo-export-") % 2, 0u) << "a character was cut in two";
}

TEST(PdfExportFilesTest, AFileIsCompleteWhenItsLast64BytesHoldTheEndMarker) {
  ScratchFolder dir;
  struct Case {
    std::string bytes;
    bool complete;
  };
  // 5 + 59 bytes just fill the window of 64. With one more space the window starts at the second
  // "%", and the marker is no longer whole. The row with the "F" far behind shows that the marker
  // must be in one piece.
  const Case cases[] = {
      {"%PDF-1.5\n...\n%%EOF\n", true},
      {"%%EOF", true},
      {"%%EOF" + std::string(59, ' '), true},
      {"%%EOF" + std::string(60, ' '), false},
      {"%%EO" + std::string(61, ' ') + "F", false},
      {std::string(1000, 'x') + "%%EOF\r\n", true},
      {"%PDF-1.5\n", false},
      {"", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path file = dir.write("f" + std::to_string(n++), c.bytes);
    EXPECT_EQ(has_end_marker(file), c.complete) << c.bytes.size() << " bytes";
  }
  EXPECT_FALSE(has_end_marker(dir.path() / "missing"));
}

TEST(PdfExportFilesTest, FinishReplacesTheTargetOnlyWithAFinishedFile) {
  ScratchFolder dir;
  const fs::path target = dir.write("out.pdf", "old");
  const fs::path temp = dir.write(".out.pdf.velmo-export-1.pdf", "new %%EOF");

  // The temporary holds a complete file here, yet it is dropped: finish goes by the render's
  // outcome and doesn't look at the content.
  EXPECT_EQ(why(finish(temp, target, std::unexpected("printing took too long"))),
            "printing took too long");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(dir.read("out.pdf"), "old");

  // The failed finish above deleted the temporary, so it is written anew.
  dir.write(".out.pdf.velmo-export-1.pdf", "new %%EOF");
  EXPECT_TRUE(finish(temp, target, {}).has_value());
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(dir.read("out.pdf"), "new %%EOF");

  // The target's folder went away meanwhile: the system's reason.
  dir.write(".out.pdf.velmo-export-1.pdf", "new %%EOF");
  // The flush succeeds, because the temporary's own folder is still there; it is the rename that
  // fails.
  EXPECT_EQ(why(finish(temp, dir.path() / "gone/out.pdf", {})),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace velmo::shell::pdf_export
