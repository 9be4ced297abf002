/*
 * Exercises the document container: grouping and lookup by field, ownership of texts, moving texts
 * out, and copies known to be the same. Several tests compare buffer addresses as well as
 * contents, because equal text alone would not show whether a string was moved or copied. The
 * assertions at the end check the concepts at compile time.
 */
#include "skelvan/document/document.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace skelvan::document {
namespace {

// Copies the pointed-to texts out so that a group can be compared with a plain list of strings.
std::vector<std::string> texts(const std::vector<const OwnedValue*>& values) {
  std::vector<std::string> out;
  for (const OwnedValue* v : values) out.push_back(v->as_str());
  return out;
}

TEST(SkelvanDocumentTest, SortedFieldValuesGroupByFieldAndKeepDocumentOrder) {
  SkelvanDocument doc;
  // Field 3 is added on both sides of field 1, so the grouping must reorder fields yet keep x
  // before y.
  doc.add_text(Field(3), "x");
  doc.add_text(Field(1), "one");
  doc.add_text(Field(3), "y");
  doc.add_text(Field(2), "two");
  const auto groups = doc.get_sorted_field_values();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].field, Field(1));
  EXPECT_EQ(texts(groups[0].values), std::vector<std::string>{"one"});
  EXPECT_EQ(groups[1].field, Field(2));
  EXPECT_EQ(groups[2].field, Field(3));
  EXPECT_EQ(texts(groups[2].values), (std::vector<std::string>{"x", "y"}));
  // The groups point into the document.
  EXPECT_EQ(groups[2].values[0], &doc.field_values()[0].value());

  EXPECT_TRUE(SkelvanDocument().get_sorted_field_values().empty());
}

TEST(SkelvanDocumentTest, GetFirstAndGetAllFollowDocumentOrder) {
  SkelvanDocument doc;
  std::string owned = "owned";
  doc.add_text(Field(0), std::move(owned));
  // Field 1 gets three values of different kinds, the last one separated from the others by field
  // 2, so get_all has to skip over a value in between.
  doc.add_i64(Field(1), -4);
  doc.add_u64(Field(1), 9);
  doc.add_field_value(FieldValue(Field(2), OwnedValue::facet(Facet::from_path({"a"}))));
  doc.add_field_value(Field(1), OwnedValue::boolean(true));

  EXPECT_EQ(doc.len(), 5u);
  // A field without values gives null here and an empty view from get_all below.
  EXPECT_EQ(doc.get_first(Field(7)), nullptr);
  ASSERT_NE(doc.get_first(Field(1)), nullptr);
  EXPECT_EQ(*doc.get_first(Field(1)), OwnedValue::i64(-4));
  EXPECT_EQ(*doc.get_first(Field(0)), OwnedValue::str("owned"));

  std::vector<OwnedValue> all;
  for (const OwnedValue& v : doc.get_all(Field(1))) all.push_back(v);
  EXPECT_EQ(all, (std::vector<OwnedValue>{OwnedValue::i64(-4), OwnedValue::u64(9),
                                          OwnedValue::boolean(true)}));
  EXPECT_TRUE(std::ranges::empty(doc.get_all(Field(9))));
}

TEST(SkelvanDocumentTest, BorrowedTextIsCopied) {
  SkelvanDocument doc;
  {
    std::string text = "temporary";
    doc.add_text(Field(0), std::string_view(text));
    // Changes the source after the call; a document that merely referred to it would now show the
    // new text.
    text.assign("overwritten");
  }
  EXPECT_EQ(doc.get_first(Field(0))->as_str(), "temporary");
}

TEST(SkelvanDocumentTest, ReleasedTextsAreMovedOutAndOtherValuesStay) {
  SkelvanDocument doc;
  // Long enough that std::string keeps it on the heap, where a move hands over the buffer. A short
  // text may live inside the string object, and its address would change.
  const std::string long_text(1'000, 'b');
  doc.add_text(Field(0), "a");
  doc.add_u64(Field(1), 7);
  doc.add_text(Field(2), std::string_view(long_text));
  const char* long_buffer = doc.get_first(Field(2))->as_str().data();
  std::vector<std::string> released;
  // The parameter is taken by value, so it is move-constructed from the rvalue the document
  // passes, which keeps the heap buffer.
  doc.release_texts([&](std::string text) { released.push_back(std::move(text)); });
  EXPECT_EQ(released, (std::vector<std::string>{"a", long_text}));
  // The buffer itself, not a copy of it.
  EXPECT_EQ(released[1].data(), long_buffer);
  // The emptied texts keep their places: the length stays 3 and the number is untouched.
  EXPECT_EQ(doc.get_first(Field(0))->as_str(), "");
  EXPECT_EQ(doc.get_first(Field(2))->as_str(), "");
  EXPECT_EQ(doc.get_first(Field(1))->as_u64(), 7u);
  EXPECT_EQ(doc.len(), 3u);
}

TEST(SkelvanDocumentTest, TextCopiesHoldTheTextInTheBufferGivenAndAreKnownSame) {
  const std::string body(300, 'w');
  SkelvanDocument doc;
  doc.add_text(Field(0), std::string_view(body));  // 0
  doc.add_u64(Field(1), 7);                        // 1
  std::string buffer;
  // Room for 400 characters holds the 300 of the body, so copying into the buffer need not
  // reallocate and its address can be checked below.
  buffer.reserve(400);
  const char* storage = buffer.data();
  doc.add_text_copy(Field(2), 0, std::move(buffer));  // 2, a copy of 0
  doc.add_text_copy(Field(3), 2);                     // 3, a copy of the copy
  doc.add_text(Field(4), std::string_view(body));     // 4, the same bytes, given
  doc.add_text(Field(5), "other");                    // 5
  doc.add_text(Field(6), "");                         // 6
  doc.add_text_copy(Field(7), 6);                     // 7, a copy of an empty text

  EXPECT_EQ(doc.field_values()[2].value().as_str(), body);
  EXPECT_EQ(doc.field_values()[2].value().as_str().data(), storage);
  EXPECT_EQ(doc.field_values()[3].value().as_str(), body);
  EXPECT_EQ(doc.field_values()[7].value().as_str(), "");

  // Pairs such as 0 and 3, or 2 and 3, share a recorded origin. Value 4 was given separately, so
  // its matches with 0 and 3 come from comparing bytes, and 6 and 7 cover an empty text.
  const struct {
    size_t a, b;
    bool same;
  } cases[] = {
      {0, 0, true}, {0, 2, true},  {2, 0, true},  {0, 3, true},  {2, 3, true},
      {3, 4, true}, {0, 4, true},  {0, 5, false}, {3, 5, false}, {4, 5, false},
      {6, 7, true}, {7, 0, false}, {7, 5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.same_text(c.a, c.b), c.same) << c.a << " and " << c.b;
  }

  // Copied or given, the values are the same: equal to a document whose
  // texts were all given.
  SkelvanDocument given;
  given.add_text(Field(0), std::string_view(body));
  given.add_u64(Field(1), 7);
  given.add_text(Field(2), std::string_view(body));
  given.add_text(Field(3), std::string_view(body));
  given.add_text(Field(4), std::string_view(body));
  given.add_text(Field(5), "other");
  given.add_text(Field(6), "");
  given.add_text(Field(7), "");
  // Equality looks at fields and values but not at the recorded origin, so copied and given texts
  // compare equal.
  EXPECT_EQ(doc, given);
}

static_assert(Document<SkelvanDocument>);
static_assert(Value<OwnedValue>);

}  // namespace
}  // namespace skelvan::document
