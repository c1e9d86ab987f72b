// What a save does with the picture's name, decided from plain facts alone: one look at the
// name, what its directory is, and the map's identity. output_file.cpp carries the plan out
// over the file operations, and takes the decision again from a new look where the name
// changed under it.
#pragma once

#include "platform/file_identity.h"
#include "platform/save/file_system.h"

namespace zonepix::platform {

enum class SavePlan {
  refuse,             // nothing is opened for writing: the run fails with `File can't open`
  refuse_as_the_map,  // the name leads to the map: nothing is opened for writing
  make_new,           // no picture yet: a new one is made
  make_link_target,   // a link that leads nowhere: the file it names is made
  write_in_place,     // what others rely on: written where it is, under a lock
  replace,            // the user's own file with one name: replaced whole through a new file
};

// What a caller of the save lets stand at the picture's name.
enum class NameRule {
  any,         // whatever is there, as the plans above say
  plain_file,  // nothing, or a regular file with one name that is not a link; the rest refused
};

SavePlan plan_save(const NameLook& look, const DirectoryLook& directory, const FileIdentity& map,
                   NameRule names);

// Whether two identities are one file. A pipe or console on Windows has no identity, and two
// such are not known to be one.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a == b && a != FileIdentity{};
}

}  // namespace zonepix::platform
