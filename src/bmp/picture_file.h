// A picture's one output, in one of two forms: its BMP file drawn straight into the file's own
// pages (the mapped form), or written from a picture buffer (the buffer form). The mapped form:
// the new file beside the picture (see OutputFile), its size reserved on the disk first,
// mapped, its headers written, its rows handed to the caller to draw, then put in place of the
// picture as save_bmp puts it. It is taken only where platform::choose_way chooses it; where
// it is not, the same output writes the buffer, and what the mapped form's try found (the open
// directory, a new file beside the picture, a failure) is used, not looked for again.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bmp/bmp_header.h"
#include "bmp/save_bmp.h"
#include "common/image.h"
#include "common/rgb555.h"
#include "platform/file_identity.h"
#include "platform/mapping/mapped_file.h"
#include "platform/mapping/picture_way.h"
#include "platform/save/output_file.h"

namespace zonepix {

class PictureFile {
 public:
  // The picture `file_name`, the picture `map` excluded as save_bmp excludes it; `names` says
  // what may stand at the name, as for save_bmp. Saves through the running system's
  // operations, or through `files`, which this picture alone uses until it is gone.
  PictureFile(const std::string& file_name, const FileIdentity& map, platform::NameRule names)
      : own_files_(platform::system_file_system()),
        file_(*own_files_),
        name_(file_name),
        map_(map),
        names_(names) {}
  PictureFile(platform::FileSystem& files, const std::string& file_name, const FileIdentity& map,
              platform::NameRule names)
      : file_(files), name_(file_name), map_(map), names_(names) {}

  enum class Status {
    opened,   // the file is made and mapped: draw(), then finish()
    buffer,   // the buffer form is the picture's: draw into a buffer and save() it
    no_room,  // the file's size could not be reserved: no space, a quota or the size limit;
              // the new file is removed, the old picture untouched
  };

  // Takes the mapped form for a width x height picture where platform::choose_way chooses it:
  // `facts` are what the caller gathered, and open() adds the kind of the directory's file
  // system and whether the picture is replaced whole as the save finds them. The width is one
  // that bmp_rows_need_no_fill accepts. Called at most once, before anything else.
  Status open(std::int32_t width, std::int32_t height, platform::WayFacts facts);

  // The buffer form: writes `image` as save_bmp writes it, the picture's file made now, or the
  // one open() made (or failed to make) used. Called once, after an open() that gave buffer or
  // instead of one.
  SaveResult save(const Image& image);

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

  // The system's own number for what made open() give no_room or draw() or finish() fail, as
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
  std::string name_;
  FileIdentity map_;
  platform::NameRule names_;
  // What the save's create() gave, where open() asked it; declined where it asked for a file
  // beside the picture that the directory or the picture does not give.
  std::optional<platform::CreateStatus> created_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  // Declared after the file, so that it is unmapped before an unfinished file is removed.
  platform::FileMapping mapping_;
};

}  // namespace zonepix
