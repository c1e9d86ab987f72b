// zonepix as a library: draw a tile map into a picture in memory, write the picture as the
// tool's BMP bytes to a sink of your own, or save it as the tool saves it.
//
//   #include <zonepix/zonepix.h>
//
//   zonepix::LoadedMap map;
//   zonepix::Picture picture;
//   zonepix::Status s = zonepix::load_map("town.MAP", map);
//   if (s == zonepix::Status::ok) {
//     s = zonepix::render(map.bytes, 4, picture);  // 1,024 x 1,024 words, top row first
//   }
//   if (s == zonepix::Status::ok) {
//     s = zonepix::save_bmp("town.BMP", picture.view(), map);
//   }
//   if (s != zonepix::Status::ok) {
//     std::cerr << zonepix::message(s) << '\n';    // "File can't open", as the tool says it
//   }
//
// With CMake: find_package(zonepix) and link zonepix::zonepix (the shared library) or
// zonepix::zonepix_static. With pkg-config: pkg-config --cflags --libs zonepix, and C++20 or
// later of the program's own choosing. This header is for C++ programs built with the same
// compiler family as the library; <zonepix/zonepix_c.h> is the stable face for everyone.
//
// Rules that hold for every function here:
// - Failures are returned as a Status, never thrown: every function is noexcept but for the
//   two that return a std::string (see map_name_for). A function that needs memory it cannot
//   get returns Status::out_of_memory.
// - Nothing is kept between calls: there is no global state to set up or tear down, and any
//   number of threads may draw, write and save at once, each with its own pictures and maps.
// - Pixels are Rgb555 words: red in bits 10-14, green in bits 5-9, blue in bits 0-4, bit 15
//   zero; rows run from the top of the picture down, with no gap between them.
// - Nothing here prints anything or reads its environment, and nothing touches the process's
//   signals but convert at full detail, as it says.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "<zonepix/zonepix.h> needs C++20 or later; a C program includes <zonepix/zonepix_c.h>"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <zonepix/zonepix_c.h>

namespace zonepix {

// The header's version; ZONEPIX_VERSION_MAJOR and the others say it to the preprocessor, and
// zonepix_version() gives the loaded library's.
inline constexpr int version_major = ZONEPIX_VERSION_MAJOR;
inline constexpr int version_minor = ZONEPIX_VERSION_MINOR;
inline constexpr int version_patch = ZONEPIX_VERSION_PATCH;

// The size of a map file. A map given in memory must hold at least this many bytes; only the
// first map_size are read.
inline constexpr std::size_t map_size = ZONEPIX_MAP_SIZE;

// The C interface's codes, by name.
enum class ZONEPIX_NODISCARD Status {
  ok = ZONEPIX_OK,
  no_such_scale = ZONEPIX_NO_SUCH_SCALE,              // a scale other than 1 to 6
  short_map = ZONEPIX_SHORT_MAP,                      // a map in memory shorter than map_size
  unsupported_picture = ZONEPIX_UNSUPPORTED_PICTURE,  // a picture the format cannot hold
  out_of_memory = ZONEPIX_OUT_OF_MEMORY,              // "Memory Over"
  cannot_open = ZONEPIX_CANNOT_OPEN,                  // "File can't open"
  cannot_read = ZONEPIX_CANNOT_READ,                  // "File can't read"
  would_overwrite_map = ZONEPIX_WOULD_OVERWRITE_MAP,  // "Picture would overwrite map"
  cannot_write = ZONEPIX_CANNOT_WRITE,                // "File can't write"
  sink_failed = ZONEPIX_SINK_FAILED,                  // the caller's sink refused the bytes
};

// The one line that says what went wrong, without a line end: for the file errors and
// out_of_memory exactly the tool's own message. "" for Status::ok.
ZONEPIX_API std::string_view message(Status status) noexcept;

// The size of the picture of `scale`: 128 x 128, 256 x 256, 512 x 512, 1,024 x 1,024,
// 6,144 x 8,192 (full detail) and 2,048 x 2,048 for scales 1 to 6; 0 x 0 for any other.
struct PictureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
ZONEPIX_API PictureSize picture_size(int scale) noexcept;

// A picture that someone else owns: width x height words at `pixels`, top row first.
struct PictureView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  const std::uint16_t* pixels = nullptr;
};

// A picture that render() made and this object owns. Movable, not copyable; an empty picture
// is 0 x 0 with no pixels. The pixels are aligned and advised for the system's huge pages when
// the picture is large, as the tool's own are.
class ZONEPIX_API Picture {
 public:
  Picture() noexcept = default;
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture();

  std::int32_t width() const noexcept { return width_; }
  std::int32_t height() const noexcept { return height_; }
  std::size_t pixel_count() const noexcept {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  }
  std::uint16_t* pixels() noexcept { return pixels_; }
  const std::uint16_t* pixels() const noexcept { return pixels_; }
  std::span<const std::uint16_t> words() const noexcept { return {pixels_, pixel_count()}; }
  // Pixel (x, y), x from the left, y from the top.
  std::uint16_t at(std::int32_t x, std::int32_t y) const noexcept {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }
  PictureView view() const noexcept { return {width_, height_, pixels_}; }

  // Hands the pixels over to the caller, who must give them back to release_pixels() with
  // the alignment returned here; the picture is left empty. For wrappers that hand the
  // buffer on to another owner (the Python module gives it to a numpy array this way).
  std::uint16_t* release(std::size_t& alignment) noexcept;

 private:
  friend struct PictureAccess;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint16_t* pixels_ = nullptr;
  std::size_t alignment_ = 0;
};

// Gives back pixels that Picture::release() handed over.
ZONEPIX_API void release_pixels(std::uint16_t* pixels, std::size_t alignment) noexcept;

// Draws `map` (at least map_size bytes; only the first map_size are read) at `scale` into a new
// picture, which replaces `picture`. On failure `picture` is left empty: no_such_scale,
// short_map, out_of_memory.
ZONEPIX_API Status render(std::span<const std::uint8_t> map, int scale, Picture& picture) noexcept;

// The same into a buffer of the caller's: `pixels` must hold exactly picture_size(scale)'s
// width x height words, or the result is unsupported_picture and nothing is written.
ZONEPIX_API Status render_into(std::span<const std::uint8_t> map, int scale,
                               std::span<std::uint16_t> pixels) noexcept;

// A map file read as the tool reads one: its first map_size bytes, with zero bytes in place of
// whatever a shorter file lacks, and a note of which file it was, so that saving a picture can
// refuse to write over it.
struct LoadedMap {
  std::array<std::uint8_t, map_size> bytes{};
  std::uint64_t volume = 0;  // which file: its device and inode (volume and index on Windows)
  std::uint64_t file = 0;
};

// Reads the map file `file_name` (used exactly as given: no ".MAP" is added; see
// map_name_for). cannot_open: missing, not permitted or a directory; cannot_read: an I/O
// error part-way, and `map` must not be used. The second form also gives the system's own
// number for the failure in `system_error` (an errno value, EISDIR for a directory; a
// GetLastError() value on Windows), and 0 on success.
ZONEPIX_API Status load_map(const std::string& file_name, LoadedMap& map) noexcept;
ZONEPIX_API Status load_map(const std::string& file_name, LoadedMap& map,
                            int& system_error) noexcept;

// Where a BMP file's bytes go, in file order: the headers first, then the rows bottom row
// first. Each call hands over the next piece, valid only during the call; return false to
// stop, and write_bmp then returns sink_failed without calling again.
class ZONEPIX_API ByteSink {
 public:
  virtual bool write(std::span<const std::uint8_t> bytes) noexcept = 0;

 protected:
  ByteSink() = default;
  ByteSink(const ByteSink&) = default;
  ByteSink& operator=(const ByteSink&) = default;
  ~ByteSink() = default;
};

// Writes `picture` as the 16-bit BMP file that the tool writes: the 54 bytes of headers, then
// the rows bottom row first, each word low byte first, no colour table and no fill. Words are
// written as they are. unsupported_picture, before anything is written: a negative size, an
// odd width (the format's rows would need fill bytes, which the tool never writes), no pixels
// for a picture that has some, or a file beyond 4 GiB.
ZONEPIX_API Status write_bmp(PictureView picture, ByteSink& sink) noexcept;

// Saves `picture` under `file_name` exactly as the tool saves its pictures, with the same
// bytes: an older picture of that name is replaced whole or left as it was; a link, a file
// with several names, a device or another user's file is written in place; a read-only file
// is refused (cannot_open). The second form also refuses, before anything is opened for
// writing, when `file_name` leads to the map file `source` (would_overwrite_map). The library
// leaves the process's signals to the program: a signal that ends the process during a save
// leaves an older picture whole, and where the system cannot make the new file without a name
// until it is whole (see doc/saving.md), may leave the hidden temporary file
// (".zonepix-<process>-<random>.tmp") beside it; a picture written in place (a link, say) may
// be cut short. The tool itself undoes the save first. The save's whole contract is in
// doc/saving.md of the source. The forms with `system_error` also give the system's own number for
// a failure as load_map does (ENOENT for a missing folder, EACCES for one the process may not
// write, ENOSPC for a full disk; GetLastError() values on Windows), and 0 on success or where the
// save refused by itself (the map, a read-only picture, a directory at the name).
ZONEPIX_API Status save_bmp(const std::string& file_name, PictureView picture) noexcept;
ZONEPIX_API Status save_bmp(const std::string& file_name, PictureView picture,
                            const LoadedMap& source) noexcept;
ZONEPIX_API Status save_bmp(const std::string& file_name, PictureView picture,
                            int& system_error) noexcept;
ZONEPIX_API Status save_bmp(const std::string& file_name, PictureView picture,
                            const LoadedMap& source, int& system_error) noexcept;

// What a save takes at the picture's name. With refuse, a symbolic link there (one that leads
// nowhere too), anything but a regular file (a pipe, a device, a directory) and a file with
// several names are refused with cannot_open and left as they are, whoever made them. The
// save applies this to its own look at the name and its own opening of the file, so a caller
// that checked the name before cannot have it swapped for a link or a pipe in between; one
// converting a tree that other users may write asks for it.
enum class Links { follow, refuse };
ZONEPIX_API Status save_bmp(const std::string& file_name, PictureView picture,
                            const LoadedMap& source, Links links) noexcept;
ZONEPIX_API Status save_bmp(const std::string& file_name, PictureView picture,
                            const LoadedMap& source, Links links, int& system_error) noexcept;

// The tool's names for a map argument (a name as typed on the command line): the map file it
// reads, the argument with ".MAP" appended when it holds no '.' anywhere, and the picture it
// writes, everything from the first '.' on (a '.' in a directory name counts too) replaced
// by ".BMP", or ".BMP" appended. Like any std::string these may throw std::bad_alloc, and
// nothing else.
ZONEPIX_API std::string map_name_for(std::string_view map_argument);
ZONEPIX_API std::string picture_name_for(std::string_view map_argument);

// Told as a conversion reaches the two points that the tool reports with its progress lines:
// loading() before the map file is opened, saving() before the picture's file is made (or,
// where full detail is drawn straight into the picture's new file, once it is drawn and
// before it takes the picture's name). Each is called at most once, on the converting thread.
// Both do nothing unless a caller's class says otherwise.
class ConversionSteps {
 public:
  virtual void loading(const std::string& /*map_file*/) noexcept {}
  virtual void saving(const std::string& /*picture_file*/) noexcept {}

 protected:
  ConversionSteps() = default;
  ConversionSteps(const ConversionSteps&) = default;
  ConversionSteps& operator=(const ConversionSteps&) = default;
  ~ConversionSteps() = default;
};

// What `zonepix MAP SCALE` does, the tool's own conversion, without its two progress lines:
// loads the map file `map_file`, draws it at `scale` and saves it as `picture_file`, with the
// tool's bytes. A scale other than 1 to 6 writes the 54-byte header-only file, as the tool
// does. The second form gives the system's number for a failure to load the map or to save
// the picture, as load_map and save_bmp give it. The third also tells `steps` where the run
// is; a failure after saving() was told is the picture's.
// Where its file system gains from it (see doc/design.md of the source), full detail is drawn
// straight into the picture's new file, on several threads; meanwhile the conversion holds a
// handler of its own for SIGBUS (a page of the file that the system refuses ends the drawing
// as a failed write rather than the process) and puts the program's back after, once no other
// conversion of the process draws that way; a bus error of anything else goes to the
// program's. Conversions drawn that way run at once on any threads.
ZONEPIX_API Status convert(const std::string& map_file, const std::string& picture_file,
                           int scale) noexcept;
ZONEPIX_API Status convert(const std::string& map_file, const std::string& picture_file, int scale,
                           int& system_error) noexcept;
ZONEPIX_API Status convert(const std::string& map_file, const std::string& picture_file, int scale,
                           int& system_error, ConversionSteps& steps) noexcept;
// The same, with what the save takes at the picture's name as for save_bmp.
ZONEPIX_API Status convert(const std::string& map_file, const std::string& picture_file, int scale,
                           int& system_error, ConversionSteps& steps, Links links) noexcept;

}  // namespace zonepix
