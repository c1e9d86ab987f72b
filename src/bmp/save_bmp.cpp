/*
 * Saves an image as a BMP file by passing the writer's byte ranges to an output file, and turns
 * each outcome into a status with the system's error number. The two overloads that take a name
 * create the output file and hand it on to the third, which writes and finishes it. That one also
 * serves callers that have already called create().
 */
#include "bmp/save_bmp.h"

#include <cassert>
#include <memory>
#include <span>

#include "bmp/bmp_header.h"
#include "bmp/bmp_writer.h"
#include "platform/save/output_file.h"

namespace zonepix {
namespace {

// The file save's sink: each list of ranges goes to the file in one call.
class FileSink final : public BmpSink {
 public:
  explicit FileSink(platform::OutputFile& file) : file_(file) {}
  bool write(std::span<ByteRange> ranges) override { return file_.write(ranges); }

 private:
  platform::OutputFile& file_;
};

}  // namespace

SaveResult save_bmp(const std::string& file_name, const Image& image, const FileIdentity& map,
                    platform::NameRule names) {
  // Held here until the save returns, since the output file made from it works through this
  // reference.
  const std::unique_ptr<platform::FileSystem> files = platform::system_file_system();
  return save_bmp(*files, file_name, image, map, names);
}

SaveResult save_bmp(platform::FileSystem& files, const std::string& file_name, const Image& image,
                    const FileIdentity& map, platform::NameRule names) {
  // Checked before anything is created, rather than by write_bmp after.
  assert(bmp_rows_need_no_fill(image.width));
  platform::OutputFile file(files);
  return save_bmp(file, file.create(file_name, map, nullptr, names), image);
}

SaveResult save_bmp(platform::OutputFile& file, platform::CreateStatus created,
                    const Image& image) {
  switch (created) {
    case platform::CreateStatus::created:
      break;
    case platform::CreateStatus::cannot_open:
    case platform::CreateStatus::declined:  // not asked for here
      return {SaveStatus::cannot_open, file.system_error()};
    case platform::CreateStatus::cannot_write:
      return {SaveStatus::cannot_write, file.system_error()};
    case platform::CreateStatus::is_the_map:
      return {SaveStatus::would_overwrite_map, 0};
  }
  FileSink sink(file);
  // finish() runs only after a complete write, so a picture cut short is not put in place.
  if (!write_bmp(image, sink) || !file.finish()) {
    return {SaveStatus::cannot_write, file.system_error()};
  }
  return {SaveStatus::saved, 0};
}

}  // namespace zonepix
