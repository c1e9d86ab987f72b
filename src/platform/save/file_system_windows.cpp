// The file operations of a save on Windows, and the console handler that undoes an interrupted
// one. Each operation is one or a few calls of the system; output_file.cpp decides.
//
// The picture's directory is opened once, by its name, and every later step is taken relative
// to that handle, wherever the directory is moved meanwhile: files are opened and created by
// NtCreateFile with the directory as the root of a name of one part, renamed by handle with
// the directory as the root of the new name, and removed by handle. Only a name that Windows
// takes for a device (NUL, CON, ..., as picture_path.h decides) is opened by its whole name,
// as it is in no directory.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/save/file_system.h"
#include "platform/save/interrupts.h"
#include "platform/save/picture_path.h"
#include "platform/save/undo_records.h"

namespace zonepix::platform {
namespace {

// The classes and flags of the calls by handle that the headers' list of classes lacks. The
// extended renaming and removal exist from Windows 10 on; elsewhere (and under Wine) the call
// answers that it does not know them, and the classic one is made.
constexpr ULONG basic_information = 4;
constexpr ULONG rename_information = 10;
constexpr ULONG disposition_information = 13;
constexpr ULONG disposition_information_ex = 64;
constexpr ULONG rename_information_ex = 65;
constexpr ULONG rename_replace_if_exists = 0x1;
constexpr ULONG rename_posix_semantics = 0x2;  // replaces a file that others hold open
constexpr ULONG disposition_delete = 0x1;
constexpr ULONG disposition_posix_semantics = 0x2;  // the name goes at once
constexpr NTSTATUS status_success = 0;
constexpr NTSTATUS status_object_name_not_found = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS status_object_path_not_found = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS status_delete_pending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS status_access_denied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS status_sharing_violation = static_cast<NTSTATUS>(0xC0000043);

// The system's record of a renaming: the flags of the extended call share the place of the
// classic call's one byte.
struct RenameInformation {
  union {
    BOOLEAN replace_if_exists;
    ULONG flags;
  };
  HANDLE root_directory;
  ULONG name_length;  // in bytes
  WCHAR name[1];
};

// Each save's record of what the console handler undoes (see undo_records.h): a name in the
// save's directory. A step that changes what a record undoes is taken under the lock, which
// the handler takes too, so it never undoes a step half done.
// The lock is the process's, not a save's, and has to be: the console's events come to the
// whole process, on a thread of the system's own, while every saving thread goes on. No state
// of the saving thread (as a signal mask is on POSIX systems) holds that thread back, and the
// handler, which is no save's, has only what the whole process shares to wait on. It keeps the
// lock until the process has ended, so that no save takes another step meanwhile.
SRWLOCK undo_lock = SRWLOCK_INIT;
constexpr std::size_t undo_name_size = 1'024;
using WindowsUndoRecord = UndoRecord<wchar_t, undo_name_size>;
UndoRecords<wchar_t, undo_name_size> undo_records;

// Every sharing mode: on Linux nothing stops another program from reading, writing or
// renaming a file that this one has open, and the handler deletes open files.
constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr std::size_t most_per_call = std::numeric_limits<DWORD>::max() / 2 + 1;

// Empties an open file from its start.
bool truncate_open(HANDLE file) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Opens `name` (`bytes` bytes long) in the directory `directory`. The name is one part, found
// as the system finds names, whatever the case of its letters.
NTSTATUS open_relative(HANDLE directory, const wchar_t* name, ULONG bytes, ACCESS_MASK access,
                       ULONG disposition, ULONG options, ULONG attributes, HANDLE& file) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name);
  text.Length = static_cast<USHORT>(bytes);
  text.MaximumLength = static_cast<USHORT>(bytes);
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
  IO_STATUS_BLOCK io{};
  file = INVALID_HANDLE_VALUE;
  const NTSTATUS status = NtCreateFile(&file, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object,
                                       &io, nullptr, attributes, share_all, disposition,
                                       options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status != status_success) {
    file = INVALID_HANDLE_VALUE;
  }
  return status;
}

// The system's call that sets what a file shows, of any class, found once.
NTSTATUS set_information(HANDLE file, void* information, ULONG size, ULONG kind) {
  using Call = NTSTATUS(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
  static const Call call = reinterpret_cast<Call>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
  if (call == nullptr) {
    return static_cast<NTSTATUS>(0xC0000002);  // not implemented
  }
  IO_STATUS_BLOCK io{};
  return call(file, &io, information, size, kind);
}

// Whether the system does not know an extended call, so that the classic one is made.
bool unknown_call(NTSTATUS status) {
  return status == static_cast<NTSTATUS>(0xC0000002)      // not implemented
         || status == static_cast<NTSTATUS>(0xC0000003)   // invalid information class
         || status == static_cast<NTSTATUS>(0xC000000D)   // invalid parameter
         || status == static_cast<NTSTATUS>(0xC00000BB);  // not supported
}

// Marks the open file `file` to be removed: its name goes at once where the system can, and
// otherwise when the last handle on it is closed.
NTSTATUS mark_removed(HANDLE file) {
  ULONG flags = disposition_delete | disposition_posix_semantics;
  const NTSTATUS status = set_information(file, &flags, sizeof flags, disposition_information_ex);
  if (!unknown_call(status)) {
    return status;
  }
  BOOLEAN remove = TRUE;
  return set_information(file, &remove, sizeof remove, disposition_information);
}

// Gives the open file `file` the name `name` in the directory `directory`.
// How many times a classic rename over a file held open elsewhere is tried again, a
// millisecond or more apart.
constexpr int replace_retries = 200;
NTSTATUS rename_relative(HANDLE file, HANDLE directory, const std::wstring& name, bool replace) {
  const ULONG bytes = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::vector<unsigned char> record(sizeof(RenameInformation) + bytes, 0);
  auto* information = reinterpret_cast<RenameInformation*>(record.data());
  information->root_directory = directory;
  information->name_length = bytes;
  std::memcpy(information->name, name.data(), bytes);
  const ULONG size = static_cast<ULONG>(record.size());
  if (replace) {
    information->flags = rename_replace_if_exists | rename_posix_semantics;
    const NTSTATUS status = set_information(file, information, size, rename_information_ex);
    if (!unknown_call(status)) {
      return status;
    }
    information->flags = 0;
  }
  information->replace_if_exists = replace ? TRUE : FALSE;
  // The classic rename cannot replace a file that is open, even for a moment: another run
  // looking at the picture or taking its lock keeps its name from this one meanwhile. Such a
  // handle goes again at once, so the rename is tried again for a short while before the
  // refusal counts.
  NTSTATUS status = set_information(file, information, size, rename_information);
  for (int retry = 0; replace && retry < replace_retries &&
                      (status == status_access_denied || status == status_sharing_violation);
       ++retry) {
    Sleep(1);
    status = set_information(file, information, size, rename_information);
  }
  return status;
}

// Runs on a thread of its own when the console sends an event. The lock is never given back:
// the process ends here, and the run must not go on with the file in the meantime.
BOOL WINAPI undo_and_end(DWORD /*event*/) {
  AcquireSRWLockExclusive(&undo_lock);
  static UndoSnapshot<wchar_t, undo_name_size> undo;  // one handler runs: the lock is kept
  for (const WindowsUndoRecord& record : undo_records) {
    if (!read_undo_record(record, undo)) {
      continue;
    }
    switch (undo.undo) {
      case Undo::nothing:
        break;
      case Undo::remove_file: {
        // Found in the picture's directory wherever it is now. The file may still be open; it
        // was opened to allow this, and goes when the process's handles are closed at the
        // latest.
        HANDLE file = INVALID_HANDLE_VALUE;
        if (open_relative(reinterpret_cast<HANDLE>(undo.directory), undo.name.data(),
                          static_cast<ULONG>(undo.name_length * sizeof(wchar_t)), DELETE, FILE_OPEN,
                          FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0,
                          file) == status_success) {
          mark_removed(file);
          CloseHandle(file);
        }
        break;
      }
      case Undo::empty_file:
        truncate_open(reinterpret_cast<HANDLE>(undo.file));
        break;
    }
  }
  // With the status that the system's own handler gives (Wine's gives 0 instead).
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

Failure::Kind kind_of(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return Failure::none;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Failure::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return Failure::refused;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
#ifdef ERROR_DISK_QUOTA_EXCEEDED
    case ERROR_DISK_QUOTA_EXCEEDED:
#endif
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Failure::no_room;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Failure::busy;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return Failure::unsupported;
    default:
      return Failure::other;
  }
}

Failure failure_of(DWORD error) {
  return {kind_of(error), static_cast<int>(error)};
}

Failure result_of(BOOL succeeded) {
  return succeeded ? Failure::none : failure_of(GetLastError());
}

Failure status_failure(NTSTATUS status) {
  return status == status_success ? Failure::none : failure_of(RtlNtStatusToDosError(status));
}

// The system's handle, from the integer that the operations share with the POSIX ones.
HANDLE as_handle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// What the checks need to know of an open file.
struct Description {
  DWORD attributes = 0;
  FileIdentity identity;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
};

// The file behind a handle, or false for what is not a file on a disk (a console, a pipe, a
// device), which has no identity. `volume` is the directory's volume, for a file whose own
// the system cannot give (Wine, for a file found in a directory that was moved).
bool describe(HANDLE file, std::uint64_t volume, Description& description) {
  description = {};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file, &information)) {
    description.attributes = information.dwFileAttributes;
    description.identity = {
        information.dwVolumeSerialNumber,
        std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
    description.links = information.nNumberOfLinks;
    description.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    return true;
  }
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION basic{};
  FILE_STANDARD_INFORMATION standard{};
  LARGE_INTEGER index{};
  if (volume == 0 ||
      NtQueryInformationFile(file, &io, &basic, sizeof basic, FileBasicInformation) != 0 ||
      NtQueryInformationFile(file, &io, &standard, sizeof standard, FileStandardInformation) != 0 ||
      NtQueryInformationFile(file, &io, &index, sizeof index, FileInternalInformation) != 0) {
    return false;
  }
  description.attributes = basic.FileAttributes;
  description.identity = {volume, static_cast<std::uint64_t>(index.QuadPart)};
  description.links = standard.NumberOfLinks;
  description.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  return true;
}

// `name` as the system's own calls take it: in the code page of the file functions.
std::wstring wide(const std::string& name) {
  const UINT page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length =
      MultiByteToWideChar(page, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(page, 0, name.data(), static_cast<int>(name.size()), text.data(), length);
  }
  return text;
}

// What a file shows besides its bytes that the system's own replacement gives the file that
// takes its place: its attributes, when it was made, and its access rights.
class Carried {
 public:
  Carried() = default;
  Carried(const Carried&) = delete;
  Carried& operator=(const Carried&) = delete;
  ~Carried() {
    if (security_ != nullptr) {
      LocalFree(security_);
    }
  }

  // Read from the open file `file`, as far as the system shows them.
  void read(HANDLE file) {
    IO_STATUS_BLOCK io{};
    has_basic_ =
        NtQueryInformationFile(file, &io, &basic_, sizeof basic_, FileBasicInformation) == 0;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &access_list_, nullptr, &security_) == ERROR_SUCCESS &&
        GetSecurityDescriptorControl(security_, &control, &revision)) {
      protected_ = (control & SE_DACL_PROTECTED) != 0;
    } else {
      access_list_ = nullptr;
    }
  }

  // Given to the open file `file`; as with the system's replacement, what cannot be given is
  // left as the new file has it. Without them, the file shows no attribute at all (it was
  // hidden while it was being written).
  void give(HANDLE file) const {
    if (access_list_ != nullptr) {
      SetSecurityInfo(
          file, SE_FILE_OBJECT,
          DACL_SECURITY_INFORMATION | (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION),
          nullptr, nullptr, access_list_, nullptr);
    }
    constexpr DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFORMATION given{};
    given.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (has_basic_) {
      given.CreationTime = basic_.CreationTime;
      if ((basic_.FileAttributes & settable) != 0) {
        given.FileAttributes = basic_.FileAttributes & settable;
      }
    }
    if (set_information(file, &given, sizeof given, basic_information) != status_success) {
      FILE_BASIC_INFORMATION plain{};
      plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      set_information(file, &plain, sizeof plain, basic_information);
    }
  }

 private:
  bool has_basic_ = false;
  FILE_BASIC_INFORMATION basic_{};
  PSECURITY_DESCRIPTOR security_ = nullptr;
  PACL access_list_ = nullptr;  // within security_
  bool protected_ = false;      // inherits nothing from the directory
};

// A directory held open by its handle, every name in it found from that handle.
class WindowsDirectory final : public Directory {
 public:
  // Takes over `handle`, an open directory. `device` is the picture's whole name where the
  // system takes it for a device, and `device_leaf` its last part; both empty otherwise.
  WindowsDirectory(HANDLE handle, std::wstring device, std::string device_leaf)
      : directory_(handle),
        device_(std::move(device)),
        device_leaf_(std::move(device_leaf)),
        undo_(claim_undo_record(undo_records)) {
    BY_HANDLE_FILE_INFORMATION information{};
    volume_ =
        GetFileInformationByHandle(handle, &information) ? information.dwVolumeSerialNumber : 0;
  }
  WindowsDirectory(const WindowsDirectory&) = delete;
  WindowsDirectory& operator=(const WindowsDirectory&) = delete;
  ~WindowsDirectory() override {
    if (undo_ != nullptr) {
      AcquireSRWLockExclusive(&undo_lock);
      give_back_undo_record(*undo_);
      ReleaseSRWLockExclusive(&undo_lock);
    }
    CloseHandle(directory_);
  }

  std::uint64_t file_system_kind() override { return 0; }

  Failure look(const std::string& name, NameLook& look) override {
    look = {};
    // The name itself first, not followed if it is a link, which it shows; then, for a link,
    // the file it leads to (a directory too).
    HANDLE own = INVALID_HANDLE_VALUE;
    NTSTATUS status = status_success;
    if (is_device(name)) {
      own = CreateFileW(device_.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (own == INVALID_HANDLE_VALUE) {
        return failure_of(GetLastError());
      }
    } else {
      status =
          open(name, 0, FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, 0, own);
      if (status == status_object_name_not_found || status == status_object_path_not_found) {
        return Failure::none;
      }
      if (status != status_success) {
        return status_failure(status);
      }
    }
    Description description;
    bool on_disk = describe(own, volume_, description);
    const bool link = on_disk && (description.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (link) {
      CloseHandle(own);
      status = open(name, 0, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, 0, own);
      look.kind = NameKind::link;
      if (status == status_object_name_not_found || status == status_object_path_not_found) {
        return Failure::none;
      }
      if (status != status_success) {
        return status_failure(status);
      }
      on_disk = describe(own, volume_, description);
    }
    CloseHandle(own);
    look.leads_to_file = true;
    look.owned = true;  // every file the process may write is its own to replace
    if (!on_disk) {
      look.kind = NameKind::other;
      return Failure::none;
    }
    look.identity = description.identity;
    look.links = description.links;
    look.size = description.size;
    look.read_only = (description.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (!link) {
      look.kind = (description.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::directory
                                                                           : NameKind::regular;
    }
    return Failure::none;
  }

  // Where a link leads is not read on Windows: a link that leads nowhere is not followed.
  Failure link_target(const std::string& /*name*/, std::string& /*target*/) override {
    return Failure::unsupported;
  }

  Failure open_existing(const std::string& name, Opening opening, OpenedFile& file) override {
    if (is_device(name)) {
      return opened(CreateFileW(device_.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr),
                    file);
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A reparse point swapped in at the name since the look is opened itself, not followed:
    // its identity then differs from the one looked at.
    const ULONG follow = opening == Opening::file_itself ? FILE_OPEN_REPARSE_POINT : 0;
    const NTSTATUS status =
        open(name, GENERIC_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE | follow, 0, handle);
    return status == status_success ? opened(handle, file) : (file = {}, status_failure(status));
  }

  Failure create_new(const std::string& name, NewFile kind, OpenedFile& file) override {
    file = {};
    if (is_device(name)) {
      return Failure::exists;
    }
    const ULONG attributes =
        kind == NewFile::picture ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_HIDDEN;
    // With the right to remove it through its own handle, where the system gives that right
    // to a new file.
    HANDLE handle = INVALID_HANDLE_VALUE;
    NTSTATUS status = open(name, GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                           attributes, handle);
    if (status == static_cast<NTSTATUS>(0xC0000022)) {  // access denied
      status = open(name, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, attributes, handle);
    }
    return status == status_success ? opened(handle, file) : status_failure(status);
  }

  // Windows makes no file without a name: the picture is written into a named temporary file.
  Failure create_unnamed(NewFile /*kind*/, OpenedFile& file) override {
    file = {};
    return Failure::unsupported;
  }
  Failure link_unnamed(Handle /*file*/, const std::string& /*name*/) override {
    return Failure::unsupported;
  }

  Failure rename_new(const std::string& from, const std::string& to) override {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (const NTSTATUS status = open_to_rename(from, file); status != status_success) {
      return status_failure(status);
    }
    // It was hidden while it was being written.
    FILE_BASIC_INFORMATION plain{};
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    set_information(file, &plain, sizeof plain, basic_information);
    const NTSTATUS status = rename_relative(file, directory_, wide(to), false);
    CloseHandle(file);
    return status_failure(status);
  }

  // Windows cannot exchange two names.
  Failure exchange(const std::string& /*from*/, const std::string& /*to*/) override {
    return Failure::unsupported;
  }

  Failure replace_keeping_rights(const std::string& from, const std::string& to) override {
    // What the system's own replacement (ReplaceFile, which takes whole names) does, by handle
    // in the directory: the new file gets the old one's attributes, time of making and access
    // rights, as far as they can be given, and takes its name in one step, which removes it.
    Carried carried;
    HANDLE old = INVALID_HANDLE_VALUE;
    if (open(to, READ_CONTROL, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0,
             old) == status_success) {
      carried.read(old);
      CloseHandle(old);
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    NTSTATUS status = open_to_rename(from, file, WRITE_DAC);
    if (status != status_success) {
      status = open_to_rename(from, file);
    }
    if (status != status_success) {
      return status_failure(status);
    }
    carried.give(file);
    status = rename_relative(file, directory_, wide(to), true);
    CloseHandle(file);
    return status_failure(status);
  }

  Failure rename_over(const std::string& from, const std::string& to) override {
    HANDLE file = INVALID_HANDLE_VALUE;
    NTSTATUS status = open_to_rename(from, file);
    if (status == status_success) {
      status = rename_relative(file, directory_, wide(to), true);
      CloseHandle(file);
    }
    return status_failure(status);
  }

  Failure remove(const std::string& name) override {
    if (is_device(name)) {
      return Failure::refused;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    NTSTATUS status =
        open(name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, file);
    if (status != status_success) {
      return status_failure(status);
    }
    Description removed;
    const bool described = describe(file, volume_, removed);
    status = mark_removed(file);
    CloseHandle(file);
    if (status != status_success) {
      return status_failure(status);
    }
    // The system said yes; the name must be gone, or waiting for the last handle on the file
    // to close. A system that removes by the name the directory had (Wine, once the directory
    // was moved) says yes and keeps the file.
    HANDLE still = INVALID_HANDLE_VALUE;
    status = open(name, 0, FILE_OPEN, FILE_OPEN_REPARSE_POINT, 0, still);
    if (status != status_success) {
      return status == status_delete_pending || status == status_object_name_not_found
                 ? Failure::none
                 : status_failure(status);
    }
    Description there;
    const bool kept =
        described && describe(still, volume_, there) && there.identity == removed.identity;
    CloseHandle(still);
    return kept ? Failure::other : Failure::none;
  }

  void set_undo(const HeldInterrupts& /*held*/, Undo undo, Handle file,
                const std::string& name) override {
    if (undo_ != nullptr) {
      const std::wstring text = wide(name);
      set_undo_record<wchar_t, undo_name_size>(*undo_, undo, file,
                                               reinterpret_cast<std::intptr_t>(directory_), text);
    }
  }

 private:
  bool is_device(const std::string& name) const { return !device_.empty() && name == device_leaf_; }

  // Opens `name` in the directory.
  NTSTATUS open(const std::string& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                ULONG attributes, HANDLE& file) const {
    const std::wstring text = wide(name);
    return open_relative(directory_, text.c_str(),
                         static_cast<ULONG>(text.size() * sizeof(wchar_t)), access, disposition,
                         options, attributes, file);
  }

  // Opens the file `name` itself (not where a link leads) to rename it.
  NTSTATUS open_to_rename(const std::string& name, HANDLE& file, ACCESS_MASK more = 0) const {
    return open(name, DELETE | FILE_WRITE_ATTRIBUTES | more, FILE_OPEN,
                FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, file);
  }

  Failure opened(HANDLE handle, OpenedFile& file) const {
    file = {};
    if (handle == INVALID_HANDLE_VALUE) {
      return failure_of(GetLastError());
    }
    file.handle = reinterpret_cast<Handle>(handle);
    Description description;
    if (describe(handle, volume_, description)) {
      file.identity = description.identity;
      file.regular = (description.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
      file.size = description.size;
    }
    return Failure::none;
  }

  HANDLE directory_;
  std::uint64_t volume_ = 0;  // the directory's volume serial number, or 0
  std::wstring device_;       // the whole name, where the system takes it for a device
  std::string device_leaf_;   // its last part, as the operations are given it
  // This directory's own record of what an interruption undoes; null where every one is taken.
  WindowsUndoRecord* undo_;
};

class WindowsFileSystem final : public FileSystem {
 public:
  Failure open_directory(const std::string& name, OpenedDirectory& opened) override {
    opened = {};
    PicturePath path = split_picture_path(name, PathStyle::windows);
    const std::wstring directory = wide(path.directory);
    // Held open, letting it be renamed, so that every later name is found in this directory
    // wherever it is moved.
    const HANDLE handle = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return failure_of(GetLastError());
    }
    try {
      // A name that Windows takes for a device wherever it is given ("NUL", "CON.BMP").
      std::wstring whole = wide(name);
      const bool device = is_windows_device_name(whole);
      opened.directory = std::make_unique<WindowsDirectory>(
          handle, device ? std::move(whole) : std::wstring(), device ? path.leaf : std::string());
    } catch (const std::bad_alloc&) {
      CloseHandle(handle);
      throw;
    }
    opened.leaf = std::move(path.leaf);
    return Failure::none;
  }

  // The replacement (replace_keeping_rights) carries the replaced file's attributes and access
  // rights over, as the system's own does: nothing is read, and nothing differs to be given.
  Failure read_metadata(Handle /*file*/, FileMetadata& metadata) override {
    metadata = {};
    return Failure::none;
  }
  Failure set_access_list(Handle /*file*/, const std::vector<char>* /*list*/) override {
    return Failure::unsupported;
  }
  Failure set_group(Handle /*file*/, std::uint32_t /*group*/) override {
    return Failure::unsupported;
  }
  Failure set_mode(Handle /*file*/, std::uint32_t /*mode*/) override {
    return Failure::unsupported;
  }
  Failure set_attribute(Handle /*file*/, const ExtendedAttribute& /*attribute*/) override {
    return Failure::unsupported;
  }

  Failure lock(Handle file, int milliseconds) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    for (;;) {
      OVERLAPPED whole{};
      if (LockFileEx(as_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &whole)) {
        return Failure::none;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        return {Failure::unsupported, static_cast<int>(error)};
      }
      if (GetTickCount64() >= deadline) {
        return Failure::busy;
      }
      Sleep(10);
    }
  }

  Failure truncate(Handle file) override { return result_of(truncate_open(as_handle(file))); }

  Failure write(Handle handle, std::span<ByteRange> ranges) override {
    const HANDLE file = as_handle(handle);
    // Windows writes one buffer a call, so small ranges are gathered into one buffer first; a
    // range at least as large as the buffer goes out where it lies.
    constexpr std::size_t gathered_size = std::size_t{1} << 18;
    std::vector<std::uint8_t> gathered;
    DWORD error = ERROR_SUCCESS;  // a write that takes nothing without an error leaves none
    const bool written = write_all(ranges, [&](std::span<const ByteRange> left) -> std::ptrdiff_t {
      const std::uint8_t* data = left.front().data;
      std::size_t size = std::min(left.front().size, most_per_call);
      if (size < gathered_size && left.size() > 1) {
        gathered.clear();
        for (const ByteRange& range : left) {
          const std::size_t room = gathered_size - gathered.size();
          gathered.insert(gathered.end(), range.data, range.data + std::min(range.size, room));
          if (range.size >= room) {
            break;
          }
        }
        data = gathered.data();
        size = gathered.size();
      }
      DWORD done = 0;
      if (!WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr)) {
        error = GetLastError();
        return -1;
      }
      return static_cast<std::ptrdiff_t>(done);
    });
    return written ? Failure::none : Failure(Failure::other, static_cast<int>(error));
  }

  Failure close(Handle file) override { return result_of(CloseHandle(as_handle(file))); }

  std::uint64_t process_number() override { return GetCurrentProcessId(); }

  std::uint64_t random_number() override {
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) == 0 && rand_s(&low) == 0) {
      return std::uint64_t{high} << 32 | low;
    }
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ULL;
  }

  // The hold is the lock that the console's handler takes: nothing of the thread's own is
  // kept to be put back.
  HeldInterrupts hold_interrupts() override {
    AcquireSRWLockExclusive(&undo_lock);
    return hold_made({});
  }

 private:
  void end_hold(const InterruptState& /*before*/) noexcept override {
    ReleaseSRWLockExclusive(&undo_lock);
  }
};

}  // namespace

void install_interrupt_handlers() {
  // Ctrl+C that the parent disabled never reaches the handler.
  SetConsoleCtrlHandler(undo_and_end, TRUE);
}

std::unique_ptr<FileSystem> system_file_system() {
  return std::make_unique<WindowsFileSystem>();
}

}  // namespace zonepix::platform
