/*
 * Opens or creates an index in a folder and hands out what works on it: segments, stored metas,
 * analyzers and reader builders. The presence of "meta.json" decides between the two paths: a new
 * index is validated, saved and then built from the same metas in memory, while an existing one is
 * built from what the file holds. Both end in open_from_metas and then take the builder's
 * analyzers. The inventory that load_metas fills must be the one given to the index, since garbage
 * collection asks it which segments are alive.
 */
#include "skelvan/index/index.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/index/index_builder.h"
#include "skelvan/index/index_reader_builder.h"
#include "skelvan/index/save_metas.h"
#include "skelvan/index/segment.h"

namespace skelvan::index {

// The two registries are created separately, so an analyzer registered in one does not appear in
// the other.
Index::Index(directory::ManagedDirectory directory, schema::Schema schema, IndexSettings settings,
             SegmentMetaInventory inventory)
    : directory_(std::move(directory)),
      schema_(std::move(schema)),
      settings_(std::move(settings)),
      executor_(std::make_shared<const Executor>(Executor::single_thread())),
      tokenizers_(tokenizer::TokenizerManager::with_defaults()),
      fast_field_tokenizers_(tokenizer::TokenizerManager::with_defaults()),
      inventory_(std::move(inventory)) {}

SkelvanResult<Index> Index::open_or_create(directory::MmapDirectory directory,
                                           schema::Schema schema) {
  // Owned through the base type, which is the form ManagedDirectory::wrap takes over; `dir` is
  // empty after either wrap below.
  std::unique_ptr<directory::Directory> dir =
      std::make_unique<directory::MmapDirectory>(std::move(directory));
  IndexBuilder builder;
  builder.schema(std::move(schema));
  // A failed check ends here, so a folder that could not be examined is not mistaken for an empty
  // one and given a new index.
  const SkelvanResult<bool> present = exists(*dir);
  if (!present) return std::unexpected(present.error());

  if (!*present) {
    // Runs before anything is wrapped or written, so a refusal leaves no "meta.json" behind that a
    // later call would open.
    if (SkelvanResult<void> valid = builder.validate(); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    SkelvanResult<directory::ManagedDirectory> managed =
        directory::ManagedDirectory::wrap(std::move(dir));
    if (!managed) return std::unexpected(std::move(managed.error()));
    // Has a value, as the schema was put into the builder above.
    const schema::Schema new_schema = *builder.get_expect_schema();
    if (SkelvanResult<void> saved = save_new_metas(new_schema, builder.index_settings(), *managed);
        !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    // Built from the same schema and settings as the file just saved, which spares reading it
    // back. A new index has no segments, so its inventory starts empty.
    const IndexMeta metas = IndexMeta::for_new_index(new_schema, builder.index_settings());
    Index index = open_from_metas(std::move(*managed), metas, SegmentMetaInventory());
    index.set_tokenizers(builder.tokenizer_manager());
    index.set_fast_field_tokenizers(builder.fast_field_tokenizer_manager());
    return index;
  }

  SkelvanResult<directory::ManagedDirectory> managed =
      directory::ManagedDirectory::wrap(std::move(dir));
  if (!managed) return std::unexpected(std::move(managed.error()));
  // Loading registers the stored segments here, and the index then takes this same inventory.
  // Giving the index a new one instead would leave those metas untracked by it.
  SegmentMetaInventory inventory;
  SkelvanResult<IndexMeta> metas = index::load_metas(*managed, inventory);
  if (!metas) return std::unexpected(std::move(metas.error()));
  Index index = open_from_metas(std::move(*managed), *metas, std::move(inventory));
  index.set_tokenizers(builder.tokenizer_manager());
  // The stored settings rule; only the schema must agree with the caller's.
  if (!(index.schema() == *builder.get_expect_schema())) {
    return std::unexpected(
        SkelvanError::schema_error("An index exists but the schema does not match."));
  }
  return index;
}

SkelvanResult<bool> Index::exists(const directory::Directory& directory) {
  auto present = directory.exists(kMetaFilepath);
  if (!present) return std::unexpected(SkelvanError::open_read_error(std::move(present.error())));
  return *present;
}

// Takes only the schema and settings from `metas`; its segments reach the index through
// `inventory`, so the caller must pass the one they were loaded with.
Index Index::open_from_metas(directory::ManagedDirectory directory, const IndexMeta& metas,
                             SegmentMetaInventory inventory) {
  return Index(std::move(directory), metas.schema, metas.index_settings, std::move(inventory));
}

// The qualifier is needed: inside the class a plain load_metas finds this member, which takes no
// arguments.
SkelvanResult<IndexMeta> Index::load_metas() const {
  return index::load_metas(directory_, inventory_);
}

// Reads the file on each call, so two calls may differ when a commit falls between them.
SkelvanResult<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  SkelvanResult<IndexMeta> metas = load_metas();
  if (!metas) return std::unexpected(std::move(metas.error()));
  return std::move(metas->segments);
}

Segment Index::new_segment() const {
  // Tracking lets garbage collection see the segment while a handle to its meta lives, though no
  // commit names it yet. The set flag makes its temporary store count among its files.
  SegmentMeta meta = inventory_.track(
      InnerSegmentMeta::make(SegmentId::generate_random(), 0, std::nullopt, /*temp_store=*/true));
  return Segment(*this, std::move(meta));
}

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

SkelvanResult<tokenizer::TextAnalyzer> Index::tokenizer_for_field(schema::Field field) const {
  const schema::FieldEntry& entry = schema_.entry(field);
  const schema::FieldType& type = entry.field_type();
  // Points into the options held by the schema and copies nothing. Both cases that leave the
  // switch normally set it, so it is not null below.
  const std::optional<schema::TextFieldIndexing>* indexing = nullptr;
  switch (type.kind()) {
    case schema::FieldType::Kind::kStr:
      indexing = &type.text_options()->indexing;
      break;
    case schema::FieldType::Kind::kJsonObject:
      indexing = &type.json_object_options()->indexing;
      break;
    default:
      return std::unexpected(SkelvanError::schema_error(
          fmt::format("{} is not a text field.", debug_quoted(entry.name()))));
  }
  if (!indexing->has_value()) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("No indexing options set for field {}", entry.debug_string())));
  }
  // The schema holds just the analyzer's name, looked up at each call: one registered after the
  // index was opened is found from then on.
  std::optional<tokenizer::TextAnalyzer> analyzer = tokenizers_.get((*indexing)->tokenizer.name());
  if (!analyzer) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("No Tokenizer found for field {}", entry.debug_string())));
  }
  return std::move(*analyzer);
}

IndexReaderBuilder Index::reader_builder() const { return IndexReaderBuilder(*this); }

SkelvanResult<void> save_new_metas(const schema::Schema& schema, const IndexSettings& settings,
                                   const directory::Directory& directory) {
  if (SkelvanResult<void> saved = save_metas(IndexMeta::for_new_index(schema, settings), directory);
      !saved) {
    return saved;
  }
  // Comes after the write, because syncing the folder makes the new file's entry durable and the
  // entry must exist by then.
  if (IoResult<void> synced = directory.sync_directory(); !synced) {
    return std::unexpected(SkelvanError::io_error(std::move(synced.error())));
  }
  return {};
}

}  // namespace skelvan::index
