// A BMP file whose rows are drawn straight into the file's own pages, rather than into a
// picture buffer that is then written: the new file beside the picture (see OutputFile), its
// size reserved on the disk first, mapped, its headers written, its rows handed to the caller
// to draw, then put in place of the picture as save_bmp puts it. Only where the file system
// gains from it and the picture is replaced through a new file; everywhere else (written in
// place, or another file system) open() says so, and the caller draws into a buffer and calls
// save_bmp.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bmp/bmp_header.h"
#include "common/rgb555.h"
#include "platform/file_identity.h"
#include "platform/mapping/mapped_file.h"
#include "platform/mapping/picture_way.h"
#include "platform/save/output_file.h"

namespace zonepix {

class MappedBmp {
 public:
  // Saves through the running system's operations, or through `files`, which this picture
  // alone uses until it is gone.
  MappedBmp() : own_files_(platform::system_file_system()), file_(*own_files_) {}
  explicit MappedBmp(platform::FileSystem& files) : file_(files) {}

  enum class Status {
    opened,     // the file is made and mapped: draw(), then finish()
    not_taken,  // nothing is left made or open: draw into a buffer and save it instead
    no_room,    // the file's size could not be reserved: no space, a quota or the size limit;
                // the new file is removed, the old picture untouched
  };

  // Makes the file for a width x height picture under the name `file_name`, the picture
  // `map` excluded as save_bmp excludes it, where platform::choose_way chooses the mapped file:
  // `facts` are what the caller gathered, and open() adds the kind of the directory's file
  // system and whether the picture is replaced whole as the save finds them. The width is one
  // that bmp_rows_need_no_fill accepts; `names` says what may stand at the name, as for
  // save_bmp.
  Status open(const std::string& file_name, std::int32_t width, std::int32_t height,
              const FileIdentity& map, platform::NameRule names, platform::WayFacts facts);

  // Has `draw_rows(rows, part)` draw the rows, once for each part from 0 to parts - 1, on
  // several threads at once (see FileMapping::fill), each part rows of its own: `rows` is the
  // bottom row's first word, each row above it width words further on, every word low byte
  // first, as the file stores them. False when the system refused a page of the file: the
  // drawing stopped there.
  template <class DrawRows>
  bool draw(const DrawRows& draw_rows, int parts) {
    Drawing<DrawRows> drawing{bmp_header(width_, height_), draw_rows};
    return mapping_.fill(draw_file<DrawRows>, &drawing, parts);
  }

  // Puts the file in place of the picture. False when that failed; the file is then removed
  // and the old picture stays as it was.
  bool finish();

  // The system's own number for what made open() give no_room or finish() fail, as
  // OutputFile::system_error gives it; 0 for a refused page, which the system reports as a
  // signal.
  int system_error() const {
    return mapping_.system_error() != 0 ? mapping_.system_error() : file_.system_error();
  }

 private:
  template <class DrawRows>
  struct Drawing {
    BmpHeader header;
    const DrawRows& draw_rows;
  };

  // The file's bytes in their order: the headers, then the rows right after them. The first
  // part writes the headers too, inside the filling that a refused page ends.
  template <class DrawRows>
  static void draw_file(void* drawing, std::uint8_t* bytes, int part) {
    const auto& [header, draw_rows] = *static_cast<const Drawing<DrawRows>*>(drawing);
    if (part == 0) {
      std::memcpy(bytes, header.data(), header.size());
    }
    // The mapping starts on a page, and the headers end on a whole word.
    static_assert(bmp_header_size % alignof(Rgb555) == 0);
    draw_rows(reinterpret_cast<Rgb555*>(bytes + bmp_header_size), part);
  }

  std::unique_ptr<platform::FileSystem> own_files_;  // declared first, gone last
  platform::OutputFile file_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  // Declared after the file, so that it is unmapped before an unfinished file is removed.
  platform::FileMapping mapping_;
};

}  // namespace zonepix
