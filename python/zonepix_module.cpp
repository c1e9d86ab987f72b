// The Python module's C++ half, zonepix._zonepix: the library's functions over numpy arrays and
// bytes. Every function hands back its status as the name of a zonepix::Status ("ok",
// "cannot_open", ...) beside its result and the system's number for the failure (0 where the
// library has none), and the Python half (zonepix/__init__.py) turns a
// failure into an exception with the library's message. The lock of the interpreter is let
// go for every step that draws, converts, reads or writes, so that other Python threads run
// meanwhile and several threads draw at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <zonepix/zonepix.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "messages/messages.h"
#include "render/scale_table.h"

namespace py = pybind11;

namespace {

// Which Python exception a failure raises: "file" for zonepix.Error (an OSError), "memory" for
// MemoryError, "value" for ValueError; "" for success. The switch names every status, so that
// the compiler's warnings point out a status left without its exception.
const char* exception_kind(zonepix::Status status) {
  switch (status) {
    case zonepix::Status::ok:
      return "";
    case zonepix::Status::out_of_memory:
      return "memory";
    case zonepix::Status::cannot_open:
    case zonepix::Status::cannot_read:
    case zonepix::Status::would_overwrite_map:
    case zonepix::Status::cannot_write:
      return "file";
    case zonepix::Status::no_such_scale:
    case zonepix::Status::short_map:
    case zonepix::Status::unsupported_picture:
    case zonepix::Status::sink_failed:
      return "value";
  }
  return "value";
}

// Every status by its name: its line of text and the kind of exception it raises. The codes
// run from 0 without a gap, and a number past the last has no name.
py::dict statuses() {
  py::dict by_name;
  for (int code = 0;; ++code) {
    const auto status = static_cast<zonepix::Status>(code);
    const std::string_view name = zonepix::status_name(status);
    if (name == zonepix::status_name(static_cast<zonepix::Status>(-1))) {
      return by_name;
    }
    by_name[py::str(std::string(name))] =
        py::make_tuple(std::string(zonepix::status_text(status)), exception_kind(status));
  }
}

py::tuple result(zonepix::Status status, py::object value, int system_error = 0) {
  return py::make_tuple(std::string(zonepix::status_name(status)), std::move(value), system_error);
}

// The bytes of a map given as any object with a buffer of single bytes, read-only.
struct MapBuffer {
  py::buffer_info info;
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.size)};
  }
};

MapBuffer map_buffer(const py::buffer& data) {
  py::buffer_info info = data.request();
  if (info.itemsize != 1 || info.ndim != 1 || (info.size > 1 && info.strides[0] != 1)) {
    throw py::type_error(
        "a map is given as bytes, a bytearray or a one-dimensional array of bytes");
  }
  return {std::move(info)};
}

// The pixels that render() made, owned by the numpy array that shows them.
struct OwnedPixels {
  std::uint16_t* pixels;
  std::size_t alignment;
};

py::tuple render(const py::buffer& data, int scale) {
  const MapBuffer map = map_buffer(data);
  zonepix::Picture picture;
  zonepix::Status status;
  {
    const py::gil_scoped_release unlocked;
    status = zonepix::render(map.bytes(), scale, picture);
  }
  if (status != zonepix::Status::ok) {
    return result(status, py::none());
  }
  const auto height = static_cast<py::ssize_t>(picture.height());
  const auto width = static_cast<py::ssize_t>(picture.width());
  auto* owned = new OwnedPixels{nullptr, 0};
  owned->pixels = picture.release(owned->alignment);
  const py::capsule owner(owned, [](void* pointer) {
    auto* pixels = static_cast<OwnedPixels*>(pointer);
    zonepix::release_pixels(pixels->pixels, pixels->alignment);
    delete pixels;
  });
  return result(status, py::array_t<std::uint16_t>({height, width}, owned->pixels, owner));
}

using WordArray = py::array_t<std::uint16_t, py::array::c_style>;

// A two-dimensional array of words as the library's view of a picture; null when it is not one.
bool picture_view(const WordArray& words, zonepix::PictureView& view) {
  if (words.ndim() != 2 || words.shape(0) > INT32_MAX || words.shape(1) > INT32_MAX) {
    return false;
  }
  view = {static_cast<std::int32_t>(words.shape(1)), static_cast<std::int32_t>(words.shape(0)),
          words.data()};
  return true;
}

// Each 5-bit field widened to 8 bits by repeating its top bits: v becomes (v << 3) | (v >> 2),
// so 0 stays 0 and 31 becomes 255.
constexpr std::array<std::uint8_t, 32> widened = [] {
  std::array<std::uint8_t, 32> table{};
  for (unsigned v = 0; v < 32; ++v) {
    table[v] = static_cast<std::uint8_t>((v << 3) | (v >> 2));
  }
  return table;
}();

py::tuple to_rgb(const WordArray& words) {
  zonepix::PictureView view;
  if (!picture_view(words, view)) {
    return result(zonepix::Status::unsupported_picture, py::none());
  }
  py::array_t<std::uint8_t> rgb({words.shape(0), words.shape(1), py::ssize_t{3}});
  std::uint8_t* out = rgb.mutable_data();
  const std::size_t count = static_cast<std::size_t>(words.size());
  {
    const py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t word = view.pixels[i];
      out[3 * i] = widened[(word >> 10) & 31];
      out[3 * i + 1] = widened[(word >> 5) & 31];
      out[3 * i + 2] = widened[word & 31];
    }
  }
  return result(zonepix::Status::ok, std::move(rgb));
}

// Copies the BMP's bytes into one bytes object of the file's size.
class BytesSink final : public zonepix::ByteSink {
 public:
  explicit BytesSink(char* into) : at_(into) {}
  bool write(std::span<const std::uint8_t> bytes) noexcept override {
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
    return true;
  }

 private:
  char* at_;
};

py::tuple bmp_bytes(const WordArray& words) {
  zonepix::PictureView view;
  if (!picture_view(words, view) || view.width % 2 != 0) {
    return result(zonepix::Status::unsupported_picture, py::none());
  }
  const auto size = static_cast<py::ssize_t>(54 + 2 * words.size());
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, size);
  if (bytes == nullptr) {
    throw py::error_already_set();
  }
  py::object owned = py::reinterpret_steal<py::object>(bytes);
  BytesSink sink(PyBytes_AsString(bytes));
  zonepix::Status status;
  {
    const py::gil_scoped_release unlocked;
    status = zonepix::write_bmp(view, sink);
  }
  return result(status, status == zonepix::Status::ok ? owned : py::none());
}

py::tuple save_bmp(const std::string& file_name, const WordArray& words) {
  zonepix::PictureView view;
  if (!picture_view(words, view)) {
    return result(zonepix::Status::unsupported_picture, py::none());
  }
  zonepix::Status status;
  int system_error = 0;
  {
    const py::gil_scoped_release unlocked;
    status = zonepix::save_bmp(file_name, view, system_error);
  }
  return result(status, py::none(), system_error);
}

py::tuple read_map(const std::string& file_name) {
  auto map = std::make_unique<zonepix::LoadedMap>();
  zonepix::Status status;
  int system_error = 0;
  {
    const py::gil_scoped_release unlocked;
    status = zonepix::load_map(file_name, *map, system_error);
  }
  if (status != zonepix::Status::ok) {
    return result(status, py::none(), system_error);
  }
  return result(status,
                py::bytes(reinterpret_cast<const char*>(map->bytes.data()), map->bytes.size()));
}

// Notes whether the conversion came to saving the picture: a failure after that is the
// picture's, one before it the map's.
class SavingNoted final : public zonepix::ConversionSteps {
 public:
  void saving(const std::string& /*picture_file*/) noexcept override { saving_ = true; }
  bool saving_told() const { return saving_; }

 private:
  bool saving_ = false;
};

// The result's value is whether the conversion came to saving the picture.
py::tuple convert(const std::string& map_file, const std::string& picture_file, int scale,
                  bool follow_links) {
  zonepix::Status status;
  int system_error = 0;
  SavingNoted steps;
  {
    const py::gil_scoped_release unlocked;
    status = zonepix::convert(map_file, picture_file, scale, system_error, steps,
                              follow_links ? zonepix::Links::follow : zonepix::Links::refuse);
  }
  return result(status, py::bool_(steps.saving_told()), system_error);
}

}  // namespace

PYBIND11_MODULE(_zonepix, module) {
  module.doc() = "The C++ half of zonepix; use the zonepix package instead.";
  module.attr("MAP_SIZE") = zonepix::map_size;
  // The scales and their pictures' sizes, from the tool's own scale table.
  py::list scales;
  for (const zonepix::ScaleEntry& entry : zonepix::scale_table) {
    scales.append(entry.scale);
  }
  module.attr("SCALES") = py::tuple(scales);
  module.attr("DEFAULT_SCALE") = zonepix::default_scale;
  module.attr("STATUSES") = statuses();
  module.attr("VERSION") =
      py::make_tuple(zonepix::version_major, zonepix::version_minor, zonepix::version_patch);
  module.def("render", &render, py::arg("data"), py::arg("scale"));
  module.def("to_rgb", &to_rgb, py::arg("array"));
  module.def("bmp_bytes", &bmp_bytes, py::arg("array"));
  module.def("save_bmp", &save_bmp, py::arg("path"), py::arg("array"));
  module.def("read_map", &read_map, py::arg("path"));
  module.def("convert", &convert, py::arg("map_path"), py::arg("picture_path"), py::arg("scale"),
             py::arg("follow_links"));
  module.def("picture_size", [](int scale) {
    const zonepix::PictureSize size = zonepix::picture_size(scale);
    return py::make_tuple(size.width, size.height);
  });
  module.def("map_name_for",
             [](const std::string& a) { return py::bytes(zonepix::map_name_for(a)); });
  module.def("picture_name_for",
             [](const std::string& a) { return py::bytes(zonepix::picture_name_for(a)); });
}
