#include "library/full_detail_file.h"

#include <memory>

#include "mapfile/map_file.h"
#include "platform/file_identity.h"
#include "platform/mapping/picture_way.h"
#include "platform/mapping/threads.h"
#include "render/file_order_drawing.h"

namespace zonepix {
namespace {

// The map and the drawing made from it, kept off the stack: a conversion may run on a thread
// with a small one.
struct Drawing {
  MapFile map;
  FileOrderDrawing drawing;

  explicit Drawing(const MapFile& source) : map(source), drawing(map) {}
};

}  // namespace

std::optional<Status> convert_into_file(const ScaleEntry& entry, const MapFile& map,
                                        PictureFile& file, const std::string& picture_file,
                                        ConversionSteps& steps, int& system_error) {
  // What is known before the picture's directory is looked at; the save adds the rest.
  platform::WayFacts facts;
  facts.drawn_in_file_order = draws_in_file_order(entry);
  facts.system_maps_files = platform::files_can_be_mapped();
  if (platform::choose_way(facts) == platform::Way::buffer) {
    return std::nullopt;
  }
  facts.processors = platform::processors_available();
  switch (file.open(entry.width, entry.height, facts)) {
    case PictureFile::Status::buffer:
      return std::nullopt;
    case PictureFile::Status::no_room:
      steps.saving(picture_file);
      system_error = file.system_error();
      return Status::cannot_write;
    case PictureFile::Status::opened:
      break;
  }
  const auto drawing = std::make_unique<Drawing>(map);
  const FileOrderDrawing& rows = drawing->drawing;
  const bool drawn = file.draw([&rows](Rgb555* bottom, int part) { rows.draw(bottom, part); },
                               FileOrderDrawing::parts);
  steps.saving(picture_file);
  if (!drawn || !file.finish()) {
    system_error = file.system_error();
    return Status::cannot_write;
  }
  return Status::ok;
}

}  // namespace zonepix
