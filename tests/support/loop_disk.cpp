#include "support/loop_disk.h"

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <initializer_list>

#include "support/platform_support.h"
#include "support/run_process.h"

namespace zonepix::testing {
namespace fs = std::filesystem;

#ifdef __linux__
namespace {

// The first of `candidates` that exists, or empty.
fs::path installed(std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates) {
    if (fs::exists(candidate)) {
      return candidate;
    }
  }
  return {};
}

}  // namespace

LoopDisk::LoopDisk(const fs::path& where, const std::string& kind, std::uintmax_t mebibytes,
                   const std::vector<std::string>& format, const std::string& options)
    : where_(where) {
  std::error_code ignored;
  fs::create_directory(where_, ignored);
  if (geteuid() != 0) {
    reason_ = "only root may mount a file system image";
    return;
  }
  if (runs_under_emulator) {
    reason_ = "the test's children run under the emulator, which cannot start mkfs." + kind;
    return;
  }
  const std::string program = "mkfs." + kind;
  const fs::path mkfs = installed({("/usr/sbin/" + program).c_str(), ("/sbin/" + program).c_str()});
  const fs::path mount = installed({"/usr/bin/mount", "/bin/mount"});
  if (mkfs.empty() || mount.empty()) {
    reason_ = program + " or mount is not installed" +
              (kind == "btrfs" ? " (Debian: btrfs-progs)"
               : kind == "xfs" ? " (Debian: xfsprogs)"
                               : "");
    return;
  }
  const fs::path image = image_dir_.path() / "disk.img";
  if (std::FILE* file = std::fopen(image.c_str(), "w"); file != nullptr) {
    std::fclose(file);
  }
  fs::resize_file(image, mebibytes << 20, ignored);
  // Each mkfs asks for its own flag to write over an image it does not know.
  std::vector<std::string> arguments = {"-q", kind.rfind("ext", 0) == 0 ? "-F" : "-f"};
  arguments.insert(arguments.end(), format.begin(), format.end());
  arguments.push_back(image.string());
  ProcessOptions quiet;
  quiet.directory = image_dir_.path();
  if (const ProcessResult made = run_process(mkfs, arguments, quiet); made.status != 0) {
    reason_ = program + " failed: " + made.err;
    return;
  }
  const ProcessResult mounted =
      run_process(mount, {"-o", options, image.string(), where_.string()}, quiet);
  if (mounted.status != 0) {
    reason_ = "no loop device could be mounted: " + mounted.err;
    return;
  }
  mounted_ = true;
}

LoopDisk::~LoopDisk() {
  if (mounted_) {
    umount2(where_.c_str(), MNT_DETACH);
  }
}
#else
LoopDisk::LoopDisk(const fs::path& where, const std::string& /*kind*/, std::uintmax_t /*mebibytes*/,
                   const std::vector<std::string>& /*format*/, const std::string& /*options*/)
    : where_(where), reason_("loop-mounted disks are made on Linux only") {}

LoopDisk::~LoopDisk() = default;
#endif

void LoopDisk::fill() const {
  std::FILE* file = std::fopen((where_ / "filler").string().c_str(), "w");
  if (file != nullptr) {
    const std::vector<char> block(4'096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
           std::fflush(file) == 0) {
    }
    std::fclose(file);
  }
  for (int n = 0; n < 100'000; ++n) {
    std::FILE* small = std::fopen((where_ / ("f" + std::to_string(n))).string().c_str(), "w");
    if (small == nullptr) {
      break;
    }
    const bool written = std::fputs("x", small) >= 0 && std::fflush(small) == 0;
    std::fclose(small);
    if (!written) {
      break;
    }
  }
}

}  // namespace zonepix::testing
