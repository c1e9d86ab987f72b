// What an interruption must undo, one record for each save in progress: the handler of an
// interrupting signal (or on Windows, of a console event) undoes every record before the
// process ends. A save claims a record of its own for as long as it lives, so two saves of one
// process, on two threads, never share one.
//
// The records are a fixed array that lives as long as the process, not objects that the saves
// allocate: a handler runs at any moment, on any thread, while other threads claim, change and
// give back their records, so it may take no lock, allocate nothing and follow no pointer to
// memory that a save may have freed. It reads only lock-free atomics. A record changes in a
// sequence that the handler sees whole or reads again (a sequence lock: the count is odd while
// the record changes), so it never undoes half of one step and half of another.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "platform/save/file_system.h"

namespace zonepix::platform {

// How many saves at once an interruption undoes. A save beyond them has no record: only a
// program that sets no handler (the library's callers) runs so many at once.
inline constexpr std::size_t undo_record_count = 64;

// The name is kept in 32-bit words, several characters to a word: a word is changed without a
// lock on every system with threads, where a single byte is not on all of them (riscv64's, for
// one, has no atomic of one byte).
using UndoWord = std::uint32_t;
template <typename Character>
inline constexpr std::size_t characters_per_word = sizeof(UndoWord) / sizeof(Character);
template <typename Character>
inline constexpr unsigned character_bits = 8 * sizeof(Character);

template <typename Character, std::size_t name_size>
struct UndoRecord {
  std::atomic<UndoWord> claimed{0};
  std::atomic<std::uint32_t> sequence{0};
  std::atomic<int> undo{static_cast<int>(Undo::nothing)};
  std::atomic<std::intptr_t> file{-1};
  std::atomic<std::intptr_t> directory{-1};
  std::atomic<std::size_t> name_length{0};
  std::array<std::atomic<UndoWord>,
             (name_size + characters_per_word<Character> - 1) / characters_per_word<Character>>
      name{};
};

// One record as the handler read it, whole.
template <typename Character, std::size_t name_size>
struct UndoSnapshot {
  Undo undo = Undo::nothing;
  std::intptr_t file = -1;
  std::intptr_t directory = -1;
  std::size_t name_length = 0;
  std::array<Character, name_size> name{};  // ended by a zero
};

template <typename Character, std::size_t name_size>
using UndoRecords = std::array<UndoRecord<Character, name_size>, undo_record_count>;

// A free record, now the caller's; null where every one is taken.
template <typename Character, std::size_t name_size>
UndoRecord<Character, name_size>* claim_undo_record(UndoRecords<Character, name_size>& records) {
  static_assert(std::atomic<UndoWord>::is_always_lock_free &&
                std::atomic<int>::is_always_lock_free &&
                std::atomic<std::size_t>::is_always_lock_free &&
                std::atomic<std::intptr_t>::is_always_lock_free);
  static_assert(sizeof(UndoWord) % sizeof(Character) == 0);
  for (auto& record : records) {
    UndoWord expected = 0;
    if (record.claimed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      return &record;
    }
  }
  return nullptr;
}

// Sets what the record's save must have undone. A name too long for the record undoes
// nothing rather than part of it.
// Called, as give_back_undo_record is, with the calling thread's ending signals held: a
// handler on that thread would otherwise wait for ever for the change it interrupted.
template <typename Character, std::size_t name_size>
void set_undo_record(UndoRecord<Character, name_size>& record, Undo undo, std::intptr_t file,
                     std::intptr_t directory, std::basic_string_view<Character> name) {
  const bool fits = name.size() < name_size;
  record.sequence.fetch_add(1, std::memory_order_acq_rel);  // odd: changing
  std::atomic_thread_fence(std::memory_order_release);
  const std::size_t length = fits ? name.size() : 0;
  using Unsigned = std::make_unsigned_t<Character>;
  constexpr std::size_t per_word = characters_per_word<Character>;
  for (std::size_t word = 0; word * per_word < length; ++word) {
    UndoWord packed = 0;
    for (std::size_t at = word * per_word; at < (word + 1) * per_word && at < length; ++at) {
      packed |= static_cast<UndoWord>(static_cast<Unsigned>(name[at]))
                << (character_bits<Character> * (at % per_word));
    }
    record.name[word].store(packed, std::memory_order_relaxed);
  }
  record.name_length.store(length, std::memory_order_relaxed);
  record.undo.store(static_cast<int>(undo == Undo::remove_file && !fits ? Undo::nothing : undo),
                    std::memory_order_relaxed);
  record.file.store(file, std::memory_order_relaxed);
  record.directory.store(directory, std::memory_order_relaxed);
  record.sequence.fetch_add(1, std::memory_order_release);  // even: whole
}

// Gives the record back, with nothing left to undo.
template <typename Character, std::size_t name_size>
void give_back_undo_record(UndoRecord<Character, name_size>& record) {
  set_undo_record<Character, name_size>(record, Undo::nothing, -1, -1, {});
  record.claimed.store(0, std::memory_order_release);
}

// Reads a claimed record whole, for the handler: false where it is not claimed.
template <typename Character, std::size_t name_size>
bool read_undo_record(const UndoRecord<Character, name_size>& record,
                      UndoSnapshot<Character, name_size>& snapshot) {
  if (record.claimed.load(std::memory_order_acquire) == 0) {
    return false;
  }
  for (;;) {
    const std::uint32_t before = record.sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) {
      continue;  // another thread is changing it, with its own signals held: a moment more
    }
    snapshot.undo = static_cast<Undo>(record.undo.load(std::memory_order_relaxed));
    snapshot.file = record.file.load(std::memory_order_relaxed);
    snapshot.directory = record.directory.load(std::memory_order_relaxed);
    snapshot.name_length = record.name_length.load(std::memory_order_relaxed);
    constexpr std::size_t per_word = characters_per_word<Character>;
    for (std::size_t at = 0; at < snapshot.name_length && at < name_size - 1; ++at) {
      const UndoWord packed = record.name[at / per_word].load(std::memory_order_relaxed);
      // Kept to the character's own width, by its unsigned type.
      snapshot.name[at] = static_cast<Character>(static_cast<std::make_unsigned_t<Character>>(
          packed >> (character_bits<Character> * (at % per_word))));
    }
    snapshot.name[snapshot.name_length < name_size ? snapshot.name_length : 0] = 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (record.sequence.load(std::memory_order_relaxed) == before) {
      return true;
    }
  }
}

}  // namespace zonepix::platform
