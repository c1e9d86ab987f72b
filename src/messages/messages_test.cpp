/*
 * Pins the exact wording of the console lines and of the statuses, so a changed word or a lost
 * line end shows as a failure. The second test sends one table through both lookups, then tries
 * numbers that are no status.
 */
#include "messages/messages.h"

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zonepix {
namespace {

TEST(MessagesTest, TheConsoleLinesNameTheirFiles) {
  EXPECT_EQ(usage_line, "zonepix <FIELD[.MAP]>\n");
  EXPECT_EQ(loading_line("maps/town.MAP"), "Loading maps/town.MAP\n");
  EXPECT_EQ(saving_line("town.BMP"), "Saving town.BMP\n");
  // An empty name still leaves the prefix with its trailing space and the line end.
  EXPECT_EQ(loading_line(""), "Loading \n");
  EXPECT_EQ(failure_line(Status::cannot_open), "File can't open\n");
}

TEST(MessagesTest, EveryStatusHasItsOwnNameAndText) {
  const struct {
    Status status;
    std::string name;
    std::string text;
  } cases[] = {
      {Status::ok, "ok", ""},
      {Status::no_such_scale, "no_such_scale", "No such scale: a scale is 1 to 6"},
      {Status::short_map, "short_map", "Map too short: a map is 22,784 bytes"},
      {Status::unsupported_picture, "unsupported_picture",
       "Picture unsupported: its size cannot be written as a BMP"},
      {Status::out_of_memory, "out_of_memory", "Memory Over"},
      {Status::cannot_open, "cannot_open", "File can't open"},
      {Status::cannot_read, "cannot_read", "File can't read"},
      {Status::would_overwrite_map, "would_overwrite_map", "Picture would overwrite map"},
      {Status::cannot_write, "cannot_write", "File can't write"},
      {Status::sink_failed, "sink_failed", "Sink refused the bytes"},
  };
  std::set<std::string> names;
  for (const auto& c : cases) {
    EXPECT_EQ(status_name(c.status), c.name);
    EXPECT_EQ(status_text(c.status), c.text);
    // Both serve as C strings.
    EXPECT_EQ(std::strlen(status_name(c.status).data()), c.name.size());
    // strlen stops at the first NUL, so equal lengths show that one follows the text and none sits
    // inside it.
    EXPECT_EQ(std::strlen(status_text(c.status).data()), c.text.size());
    names.insert(c.name);
  }
  // The set drops duplicates, so two statuses sharing a name would leave it smaller than the
  // table.
  EXPECT_EQ(names.size(), std::size(cases));
  for (const int none : {-1, ZONEPIX_SINK_FAILED + 1}) {
    EXPECT_EQ(status_name(static_cast<Status>(none)), "unknown");
    EXPECT_EQ(status_text(static_cast<Status>(none)), "Unknown status");
  }
}

}  // namespace
}  // namespace zonepix
