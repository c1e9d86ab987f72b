#include "platform/save/picture_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zonepix::platform {
namespace {

TEST(PicturePathTest, NameSplitsIntoTheDirectoryToOpenAndTheNameInIt) {
  const struct {
    const char* name;
    PathStyle style;
    const char* directory;
    const char* leaf;
  } cases[] = {
      {"town.BMP", PathStyle::posix, ".", "town.BMP"},
      {"maps/town.BMP", PathStyle::posix, "maps", "town.BMP"},
      {"/town.BMP", PathStyle::posix, "/", "town.BMP"},
      {"/srv/maps/town.BMP", PathStyle::posix, "/srv/maps", "town.BMP"},
      {"maps/", PathStyle::posix, "maps", ""},
      {"maps\\town.BMP", PathStyle::posix, ".", "maps\\town.BMP"},
      {"C:town.BMP", PathStyle::posix, ".", "C:town.BMP"},
      {"town.BMP", PathStyle::windows, ".", "town.BMP"},
      {"maps\\town.BMP", PathStyle::windows, "maps\\", "town.BMP"},
      {"maps/town.BMP", PathStyle::windows, "maps/", "town.BMP"},
      {"C:\\town.BMP", PathStyle::windows, "C:\\", "town.BMP"},
      {"C:town.BMP", PathStyle::windows, "C:", "town.BMP"},
      {"\\\\server\\share\\town.BMP", PathStyle::windows, "\\\\server\\share\\", "town.BMP"},
      {"maps\\", PathStyle::windows, "maps\\", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PicturePath path = split_picture_path(c.name, c.style);
    EXPECT_EQ(path.directory, c.directory);
    EXPECT_EQ(path.leaf, c.leaf);
  }
}

// Names and whether Windows takes each for a device wherever it is: the system's own answers,
// and where versions of Windows differ, a device.
const struct DeviceCase {
  const wchar_t* name;
  bool device;
} device_cases[] = {
    {L"NUL", true},
    {L"nul", true},
    {L"Con", true},
    {L"PRN", true},
    {L"aux", true},
    {L"CONIN$", true},
    {L"conout$", true},
    {L"COM1", true},
    {L"com9", true},
    {L"LPT1", true},
    {L"lPt9", true},
    {L"COM0", true},  // reserved in what newer versions document
    {L"LPT0.txt", true},
    {L"COM\u00b9", true},  // the superscripts 1, 2 and 3
    {L"lpt\u00b2.bmp", true},
    {L"COM\u00b3", true},
    {L"NUL.BMP", true},
    {L"nul.tar.gz", true},
    {L"CON.", true},
    {L"CON...", true},
    {L"prn     ", true},
    {L"prn... ...", true},
    {L"NUL  ....  ", true},
    {L"nul . . :", true},
    {L"nul:", true},
    {L"nul::::", true},
    {L"con:", true},
    {L"lpt1:", true},
    {L"prn:aaa", true},
    {L"PRN:.txt", true},
    {L"aux:.txt...", true},
    {L"town.BMP:nul", true},  // a stream of town.BMP named nul: counted as a device
    {L"C:nul", true},
    {L"c:com5:", true},
    {L"C:\\maps\\NUL", true},
    {L"maps/Con.BMP", true},
    {L"..\\aux.bmp", true},
    {L"C:\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\nul."
     L"txt",
     true},
    {L"\\\\.\\CON", true},
    {L"\\\\.\\con", true},
    {L"", false},
    {L"town.BMP", false},
    {L"NULL", false},
    {L"nul0", false},
    {L"COM10", false},
    {L"LPT", false},
    {L"CONIN", false},
    {L"CONOUT$X", false},
    {L"COM\u00b4", false},  // the acute accent beside the superscripts
    {L"COMa", false},
    {L"nulx.bmp", false},
    {L"x.nul", false},
    {L" nul", false},
    {L"_nul", false},
    {L"NUL\\", false},
    {L"C:\\NUL\\town.BMP", false},
    {L"nul/town.BMP", false},
    {L"C:", false},
    {L":", false},
    {L"c: . . .", false},
    {L" . . . :", false},
    {L"\\\\server\\share\\NUL", false},
    {L"//server/share/con.bmp", false},
    {L"\\\\?\\C:\\maps\\NUL", false},
    {L"\\\\.\\NUL", false},
    {L"\\\\.\\CON2", false},
};

std::string narrow(const wchar_t* name) {
  std::string text;
  for (const wchar_t* at = name; *at != L'\0'; ++at) {
    text += *at < 0x80 ? static_cast<char>(*at) : '?';
  }
  return text;
}

TEST(PicturePathTest, DeviceNamesAreTheOnesWindowsTakesForDevices) {
  for (const DeviceCase& c : device_cases) {
    SCOPED_TRACE(narrow(c.name));
    EXPECT_EQ(is_windows_device_name(c.name), c.device);
  }
}

#ifdef _WIN32
// Every name that the running system itself takes for a device is one here too: the names
// above, and every name made of a start, a device's name or another and an end below. A name
// that the system does not take for one but this program does (the conservative side) is said.
TEST(PicturePathTest, EveryNameTheSystemTakesForADeviceCountsAsOne) {
  using Call = ULONG(WINAPI*)(PCWSTR);
  const Call is_device = reinterpret_cast<Call>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlIsDosDeviceName_U")));
  if (is_device == nullptr) {
    GTEST_SKIP() << "this system does not say which names are devices";
  }
  std::vector<std::wstring> names;
  for (const DeviceCase& c : device_cases) {
    names.emplace_back(c.name);
  }
  for (const wchar_t* start : {L"", L"C:", L"C:\\maps\\", L"maps/", L"x:", L" ",
                               L"\\\\server\\share\\", L"\\\\?\\C:\\", L"\\\\.\\"}) {
    for (const wchar_t* device : {L"NUL", L"con", L"Aux", L"pRn", L"COM1", L"lpt9", L"COM0",
                                  L"CONIN$", L"conout$", L"NULL", L"nu", L"CLOCK$", L"town"}) {
      for (const wchar_t* end : {L"", L".", L"..", L" ", L"  ", L". .", L".bmp", L" .bmp", L":",
                                 L"::", L":x", L":.x", L"x", L"$", L"\\", L"/x", L" x"}) {
        names.push_back(std::wstring(start) + device + end);
      }
    }
  }
  std::string conservative;
  int conservative_count = 0;
  for (const std::wstring& name : names) {
    const std::string shown = narrow(name.c_str());
    SCOPED_TRACE(shown);
    if (is_device(name.c_str()) != 0) {
      EXPECT_TRUE(is_windows_device_name(name));
    } else if (is_windows_device_name(name)) {
      conservative += conservative.empty() ? shown : ", " + shown;
      ++conservative_count;
    }
  }
  std::printf("%zu names, %d of them devices here only: %s\n", names.size(), conservative_count,
              conservative.c_str());
}
#endif

}  // namespace
}  // namespace zonepix::platform
