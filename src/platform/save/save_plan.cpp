#include "platform/save/save_plan.h"

namespace zonepix::platform {

SavePlan plan_save(const NameLook& look, const DirectoryLook& directory, const FileIdentity& map,
                   NameRule names) {
  // Which file the name leads to is known before anything is opened for writing: opening a
  // pipe that is the map for writing would wait for ever.
  if (look.leads_to_file && same_file(look.identity, map)) {
    return SavePlan::refuse_as_the_map;
  }
  // In a directory that everyone may write, a name that another user planted is not used: a
  // link is not followed, and a file, pipe or device is not written (what the system's own
  // protection of links, regular files and pipes there does, where it is on). Nor is a file
  // with several names: another user may have linked one of the user's own files there.
  if (directory.shared_sticky && look.kind != NameKind::missing &&
      (!look.name_trusted || (look.kind != NameKind::link && look.links > 1))) {
    return SavePlan::refuse;
  }
  // A caller that checked the name before the save (one converting a tree that others may
  // write) has it hold for the save's own look: a link, a pipe, a device, a directory or a file
  // with several names found now is not used, whatever was there when the caller looked.
  if (names == NameRule::plain_file && look.kind != NameKind::missing &&
      (look.kind != NameKind::regular || look.links != 1)) {
    return SavePlan::refuse;
  }
  // Write protection is the user's decision, whatever the directory allows.
  if (look.leads_to_file && look.read_only) {
    return SavePlan::refuse;
  }
  switch (look.kind) {
    case NameKind::missing:
      return SavePlan::make_new;
    case NameKind::directory:
      return SavePlan::refuse;
    case NameKind::link:
      // A link keeps leading where it led; one that leads nowhere gets its target made.
      return look.leads_to_file ? SavePlan::write_in_place : SavePlan::make_link_target;
    case NameKind::other:
      return SavePlan::write_in_place;
    case NameKind::regular:
      // Renaming over the name would take the picture from its other names, make another
      // user's file ours, fail on a mount point, or leave the old picture in a directory that
      // keeps every name.
      if (look.links != 1 || !look.owned || look.mount_point || directory.append_only) {
        return SavePlan::write_in_place;
      }
      return SavePlan::replace;
  }
  return SavePlan::refuse;
}

}  // namespace zonepix::platform
