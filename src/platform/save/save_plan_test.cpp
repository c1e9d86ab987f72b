#include "platform/save/save_plan.h"

#include <gtest/gtest.h>

namespace zonepix::platform {
namespace {

const FileIdentity map{1, 10};
const FileIdentity picture{1, 20};

// The user's own regular file with one name, in a plain directory: the case the others vary.
NameLook own_picture() {
  NameLook look;
  look.kind = NameKind::regular;
  look.leads_to_file = true;
  look.identity = picture;
  look.links = 1;
  look.size = 5'000;
  look.owned = true;
  look.name_trusted = true;
  return look;
}

// The user's own picture as seen through a name of kind `kind`, changed by `change`.
template <typename Change>
NameLook with(NameKind kind, Change change) {
  NameLook look = own_picture();
  look.kind = kind;
  change(look);
  return look;
}
template <typename Change>
NameLook with(Change change) {
  return with(NameKind::regular, change);
}

// Facts in, plan out: what is at the name, and what the directory is.
TEST(SavePlanTest, EachLookAtTheNameComesToItsPlan) {
  const DirectoryLook plain;
  const DirectoryLook sticky{false, true};
  const DirectoryLook append_only{true, false};
  const NameLook missing;
  const NameLook link = with(NameKind::link, [](NameLook&) {});
  NameLook dangling;
  dangling.kind = NameKind::link;
  const struct {
    const char* what;
    NameLook look;
    DirectoryLook directory;
    SavePlan plan;
  } rows[] = {
      {"no picture", missing, plain, SavePlan::make_new},
      {"no picture, a shared sticky directory", missing, sticky, SavePlan::make_new},
      {"no picture, an append-only directory", missing, append_only, SavePlan::make_new},
      {"the user's own picture", own_picture(), plain, SavePlan::replace},
      {"the user's own picture, a shared sticky directory", own_picture(), sticky,
       SavePlan::replace},
      {"the user's own picture, an append-only directory", own_picture(), append_only,
       SavePlan::write_in_place},
      {"a picture with two names", with([](NameLook& l) { l.links = 2; }), plain,
       SavePlan::write_in_place},
      {"a picture with two names, a shared sticky directory",
       with([](NameLook& l) { l.links = 2; }), sticky, SavePlan::refuse},
      {"another user's picture", with([](NameLook& l) { l.owned = false; }), plain,
       SavePlan::write_in_place},
      {"another user's picture, a shared sticky directory", with([](NameLook& l) {
         l.owned = false;
         l.name_trusted = false;
       }),
       sticky, SavePlan::refuse},
      {"the directory owner's picture, a shared sticky directory",
       with([](NameLook& l) { l.owned = false; }), sticky, SavePlan::write_in_place},
      {"a mount point", with([](NameLook& l) { l.mount_point = true; }), plain,
       SavePlan::write_in_place},
      {"a read-only picture", with([](NameLook& l) { l.read_only = true; }), plain,
       SavePlan::refuse},
      {"a read-only link target", with(NameKind::link, [](NameLook& l) { l.read_only = true; }),
       plain, SavePlan::refuse},
      {"the map", with([](NameLook& l) { l.identity = map; }), plain, SavePlan::refuse_as_the_map},
      {"a link to the map", with(NameKind::link, [](NameLook& l) { l.identity = map; }), plain,
       SavePlan::refuse_as_the_map},
      {"a pipe that is the map", with(NameKind::other, [](NameLook& l) { l.identity = map; }),
       plain, SavePlan::refuse_as_the_map},
      {"a file without an identity, as the map has none",
       with(NameKind::other, [](NameLook& l) { l.identity = {}; }), plain,
       SavePlan::write_in_place},
      {"a symbolic link", link, plain, SavePlan::write_in_place},
      {"the user's own link, a shared sticky directory", link, sticky, SavePlan::write_in_place},
      {"another user's link, a shared sticky directory",
       with(NameKind::link, [](NameLook& l) { l.name_trusted = false; }), sticky, SavePlan::refuse},
      {"the user's link to a file with two names, a shared sticky directory",
       with(NameKind::link, [](NameLook& l) { l.links = 2; }), sticky, SavePlan::write_in_place},
      {"a link that leads nowhere", dangling, plain, SavePlan::make_link_target},
      {"a device", with(NameKind::other, [](NameLook&) {}), plain, SavePlan::write_in_place},
      {"a directory", with([](NameLook& l) { l.kind = NameKind::directory; }), plain,
       SavePlan::refuse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(plan_save(row.look, row.directory, map, NameRule::any), row.plan);
  }
}

// Where the caller asks for plain files only, the save's own look decides: a link, a pipe, a
// device or a file with several names is refused, whoever made it; the rest plans as before.
TEST(SavePlanTest, PlainFilesOnlyRefusesEveryOtherKindAtTheName) {
  const DirectoryLook plain;
  const DirectoryLook sticky{false, true};
  const DirectoryLook append_only{true, false};
  NameLook dangling;
  dangling.kind = NameKind::link;
  const struct {
    const char* what;
    NameLook look;
    DirectoryLook directory;
    SavePlan plan;
  } rows[] = {
      {"no picture", NameLook{}, plain, SavePlan::make_new},
      {"the user's own picture", own_picture(), plain, SavePlan::replace},
      {"the user's own picture, a shared sticky directory", own_picture(), sticky,
       SavePlan::replace},
      {"the user's own picture, an append-only directory", own_picture(), append_only,
       SavePlan::write_in_place},
      {"another user's picture", with([](NameLook& l) { l.owned = false; }), plain,
       SavePlan::write_in_place},
      {"a mount point", with([](NameLook& l) { l.mount_point = true; }), plain,
       SavePlan::write_in_place},
      {"a read-only picture", with([](NameLook& l) { l.read_only = true; }), plain,
       SavePlan::refuse},
      {"the map", with([](NameLook& l) { l.identity = map; }), plain, SavePlan::refuse_as_the_map},
      {"the user's own link", with(NameKind::link, [](NameLook&) {}), plain, SavePlan::refuse},
      {"a link that leads nowhere", dangling, plain, SavePlan::refuse},
      {"a pipe or device", with(NameKind::other, [](NameLook&) {}), plain, SavePlan::refuse},
      {"a picture with two names", with([](NameLook& l) { l.links = 2; }), plain, SavePlan::refuse},
      {"another user's picture with two names", with([](NameLook& l) {
         l.links = 2;
         l.owned = false;
       }),
       plain, SavePlan::refuse},
      {"a directory", with([](NameLook& l) { l.kind = NameKind::directory; }), plain,
       SavePlan::refuse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(plan_save(row.look, row.directory, map, NameRule::plain_file), row.plan);
  }
}

}  // namespace
}  // namespace zonepix::platform
