// The tool's BMP writer with a caller's sink at its end.
#include "bmp/bmp_writer.h"
#include "library/picture_access.h"

namespace zonepix {
namespace {

// Hands each range the writer gives on to the caller's sink, one piece per call.
class ForwardingSink final : public BmpSink {
 public:
  explicit ForwardingSink(ByteSink& sink) : sink_(sink) {}
  bool write(std::span<ByteRange> ranges) override {
    for (const ByteRange& range : ranges) {
      if (range.size > 0 && !sink_.write({range.data, range.size})) {
        return false;
      }
    }
    return true;
  }

 private:
  ByteSink& sink_;
};

}  // namespace

Status write_bmp(PictureView picture, ByteSink& sink) noexcept {
  if (!writable_as_bmp(picture)) {
    return Status::unsupported_picture;
  }
  const BorrowedImage borrowed(picture);
  ForwardingSink forwarding(sink);
  return write_bmp(borrowed.image(), forwarding) ? Status::ok : Status::sink_failed;
}

}  // namespace zonepix
