// Filling a mapped file on several threads, where the system tells of a page it refuses by a
// bus error (Linux and macOS): each filling has an account of its own of the bytes it fills
// and of its threads, which the bus-error handler reads, so that fillings of different files
// run at once on any threads of the process and a refused page ends only the filling it
// belongs to.
//
// The accounts are a fixed array that lives as long as the process, as the save's undo records
// are (see save/undo_records.h): the handler runs on any thread at any moment, while other
// threads claim and give back accounts, so it reads only lock-free atomics, allocates nothing
// and follows no pointer a filling may have freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zonepix::platform {

// How many fillings at once have an account: a mapping made while every one is taken is not
// made, and its file is written from a buffer instead.
inline constexpr std::size_t filling_account_count = 64;

struct FillingAccount;

// A free account, now the caller's; null where every one is taken.
FillingAccount* claim_filling_account();

// Gives back an account whose filling has ended.
void give_back_filling_account(FillingAccount& account);

// Calls writer(context, bytes, part) once for each part from 0 to parts - 1 on `threads`
// threads at once (this one among them; see run_on_threads), with the process's bus-error
// handler turning a page of [bytes, bytes + size) that the system refuses to one of these
// threads into the end of this filling: false then, the part that met it stopped there and
// the others before their next part. Any other bus error goes to the handler that was there
// before the first filling that runs started, or to the default action. `account` is the
// caller's, for this one filling at a time; `threads` is at most most_filling_threads.
bool fill_accounted(FillingAccount& account, std::uint8_t* bytes, std::size_t size,
                    void (*writer)(void* context, std::uint8_t* bytes, int part), void* context,
                    int parts, int threads);

}  // namespace zonepix::platform
