// Costs of the directory layer on the paths every segment open and every
// segment write take: opening a managed file (shared map and footer), the
// footer's running checksum while writing, and opening a composite file's
// sections.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "skelvan/common/write.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/directory/footer.h"
#include "skelvan/directory/managed_directory.h"
#include "skelvan/directory/mmap_directory.h"

namespace {

using skelvan::IoResult;
using skelvan::common::TerminatingWrite;
using skelvan::common::TerminationToken;
using skelvan::directory::CompositeFile;
using skelvan::directory::CompositeWrite;
using skelvan::directory::FileWriter;
using skelvan::directory::FooterProxy;
using skelvan::directory::ManagedDirectory;
using skelvan::directory::MmapDirectory;
using skelvan::schema::Field;

// A writer that keeps nothing: the cost measured is the layers above it.
class NullWrite final : public TerminatingWrite {
 public:
  IoResult<size_t> write(std::span<const uint8_t> bytes) override { return bytes.size(); }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref(TerminationToken) override { return {}; }
};

// A folder for one benchmark run, removed at the end.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelvan-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Opening a segment file that another reader holds open: a cache hit, the
// footer's last 8 bytes and its JSON record.
void BM_ManagedOpenRead(benchmark::State& state) {
  BenchFolder folder;
  auto dir = ManagedDirectory::wrap(MmapDirectory::open(folder.path())->box_clone());
  auto writer = dir->open_write("segment.idx");
  const std::vector<uint8_t> body(1 << 20, 7);
  (void)writer->write_all(body);
  (void)TerminatingWrite::terminate(std::move(*writer));
  auto held = dir->open_read("segment.idx");
  for (auto _ : state) {
    auto slice = dir->open_read("segment.idx");
    benchmark::DoNotOptimize(slice->len());
  }
}
BENCHMARK(BM_ManagedOpenRead);

// Writing through the buffer and the footer's checksum, in writes of 64
// bytes (a typical encoded block).
void BM_FooterWrite(benchmark::State& state) {
  const std::vector<uint8_t> chunk(64, 3);
  const size_t chunks = (size_t{1} << 20) / chunk.size();
  for (auto _ : state) {
    FileWriter writer(std::make_unique<FooterProxy>(std::make_unique<NullWrite>()));
    for (size_t i = 0; i < chunks; ++i) (void)writer.write_all(chunk);
    (void)TerminatingWrite::terminate(std::move(writer));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunks * chunk.size()));
}
BENCHMARK(BM_FooterWrite);

// Opening a composite file of one section per field (the notes index has 17
// fields) and taking every section.
void BM_CompositeOpen(benchmark::State& state) {
  BenchFolder folder;
  auto dir = ManagedDirectory::wrap(MmapDirectory::open(folder.path())->box_clone());
  CompositeWrite composite(std::move(*dir->open_write("segment.term")));
  const std::vector<uint8_t> section(4096, 1);
  for (uint32_t field = 0; field < 17; ++field) {
    (void)composite.for_field(Field(field)).write_all(section);
  }
  (void)std::move(composite).close();
  const auto body = *dir->open_read("segment.term");
  for (auto _ : state) {
    auto file = CompositeFile::open(body);
    for (uint32_t field = 0; field < 17; ++field) {
      benchmark::DoNotOptimize(file->open_read(Field(field))->len());
    }
  }
}
BENCHMARK(BM_CompositeOpen);

}  // namespace
