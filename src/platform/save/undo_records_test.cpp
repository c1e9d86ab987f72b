#include "platform/save/undo_records.h"

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zonepix::platform {
namespace {

using Records = UndoRecords<char, 16>;
using Snapshot = UndoSnapshot<char, 16>;

// Each save claims a record of its own, until every one is taken; one given back is free.
TEST(UndoRecordsTest, EverySaveHasARecordOfItsOwn) {
  static Records records;
  std::array<UndoRecord<char, 16>*, undo_record_count> claimed{};
  for (std::size_t i = 0; i < claimed.size(); ++i) {
    claimed[i] = claim_undo_record(records);
    ASSERT_NE(claimed[i], nullptr);
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(claimed[j], claimed[i]);
    }
  }
  EXPECT_EQ(claim_undo_record(records), nullptr);
  UndoRecord<char, 16>* const given_back = claimed[claimed.size() / 2];
  give_back_undo_record(*given_back);
  EXPECT_EQ(claim_undo_record(records), given_back);
}

// The handler reads what each save set, whole; a name too long for the record undoes nothing,
// and a record given back undoes nothing.
TEST(UndoRecordsTest, HandlerReadsWhatEachSaveSet) {
  static Records records;
  UndoRecord<char, 16>* first = claim_undo_record(records);
  UndoRecord<char, 16>* second = claim_undo_record(records);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  set_undo_record<char, 16>(*first, Undo::remove_file, 7, 3, ".zonepix-1.tmp");
  set_undo_record<char, 16>(*second, Undo::empty_file, 9, 4, "town.BMP");
  Snapshot seen;
  ASSERT_TRUE(read_undo_record(*first, seen));
  EXPECT_EQ(seen.undo, Undo::remove_file);
  EXPECT_EQ(seen.directory, 3);
  EXPECT_EQ(std::string(seen.name.data()), ".zonepix-1.tmp");
  ASSERT_TRUE(read_undo_record(*second, seen));
  EXPECT_EQ(seen.undo, Undo::empty_file);
  EXPECT_EQ(seen.file, 9);
  EXPECT_EQ(std::string(seen.name.data()), "town.BMP");
  set_undo_record<char, 16>(*first, Undo::remove_file, 7, 3, "a-name-of-sixteen");
  ASSERT_TRUE(read_undo_record(*first, seen));
  EXPECT_EQ(seen.undo, Undo::nothing);
  give_back_undo_record(*second);
  EXPECT_FALSE(read_undo_record(*second, seen));
}

// A name comes back as it was set, character for character, whatever the characters' width
// and values: bytes of UTF-8 above 127, and the two-byte characters that Windows names are
// made of, several of which share each word of the record, at every length up to the most.
TEST(UndoRecordsTest, NamesOfEveryWidthComeBackWhole) {
  static UndoRecords<char, 8> narrow;
  static UndoRecords<char16_t, 8> wide;
  UndoRecord<char, 8>* n = claim_undo_record(narrow);
  UndoRecord<char16_t, 8>* w = claim_undo_record(wide);
  ASSERT_NE(n, nullptr);
  ASSERT_NE(w, nullptr);
  const std::string bytes = "\xc3\xa9t\xe9\xff\x80z";
  const std::u16string characters = u"\u00e9t\uffff\u8000\u0001z\u7fff";
  for (std::size_t length = 0; length <= 7; ++length) {
    SCOPED_TRACE(length);
    set_undo_record<char, 8>(*n, Undo::remove_file, 1, 2,
                             std::string_view{bytes}.substr(0, length));
    set_undo_record<char16_t, 8>(*w, Undo::remove_file, 1, 2,
                                 std::u16string_view{characters}.substr(0, length));
    UndoSnapshot<char, 8> seen_narrow;
    UndoSnapshot<char16_t, 8> seen_wide;
    ASSERT_TRUE(read_undo_record(*n, seen_narrow));
    ASSERT_TRUE(read_undo_record(*w, seen_wide));
    EXPECT_EQ(std::string(seen_narrow.name.data(), seen_narrow.name_length),
              bytes.substr(0, length));
    EXPECT_EQ(seen_narrow.name[length], '\0');
    EXPECT_EQ(std::u16string(seen_wide.name.data(), seen_wide.name_length),
              characters.substr(0, length));
    EXPECT_EQ(seen_wide.name[length], u'\0');
  }
}

// A record read while its save changes it on another thread is one of the states it was set
// to, never a name of one with the undo of the other.
TEST(UndoRecordsTest, RecordReadWhileItChangesIsWhole) {
  static Records records;
  UndoRecord<char, 16>* record = claim_undo_record(records);
  ASSERT_NE(record, nullptr);
  set_undo_record<char, 16>(*record, Undo::remove_file, 1, 1, "aaaaaaaaaaaaaaa");
  std::atomic<bool> done = false;
  std::thread changer([&] {
    for (int i = 0; i < 20'000; ++i) {
      if (i % 2 == 0) {
        set_undo_record<char, 16>(*record, Undo::empty_file, 2, 2, "bb");
      } else {
        set_undo_record<char, 16>(*record, Undo::remove_file, 1, 1, "aaaaaaaaaaaaaaa");
      }
    }
    done = true;
  });
  int torn = 0;
  Snapshot seen;
  while (!done) {
    ASSERT_TRUE(read_undo_record(*record, seen));
    const std::string name(seen.name.data());
    const bool a = seen.undo == Undo::remove_file && seen.file == 1 && name == "aaaaaaaaaaaaaaa";
    const bool b = seen.undo == Undo::empty_file && seen.file == 2 && name == "bb";
    torn += !a && !b;
  }
  changer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace zonepix::platform
