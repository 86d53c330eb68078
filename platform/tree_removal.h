// Removing a host directory tree that a child program wrote (an archiver's
// work space), however it was made to exhaust the host: each directory is
// read once, depth first through directory descriptors, so that the work
// grows with the entries alone, at any depth and whatever the entries'
// modes; a link is removed, never followed. It may be cut short between any
// two entries (a stop, a budget's deadline).
//
//   TreeRemoval gone = remove_tree_until(dir, [&] { return !stop.stop_requested(); });
#ifndef QAT_PLATFORM_TREE_REMOVAL_H_
#define QAT_PLATFORM_TREE_REMOVAL_H_

#include <functional>
#include <string>

namespace qat {

enum class TreeRemoval {
  kRemoved,   // the tree (or the file the path named) is gone
  kNotAll,    // something in it could not be removed, or it moved while it was removed
  kCutShort,  // go_on said no: what is left stays
};

// Removes the directory tree at a host path (or the file or link it names),
// asking go_on before each entry.
TreeRemoval remove_tree_until(const std::string& host_path, const std::function<bool()>& go_on);

}  // namespace qat

#endif  // QAT_PLATFORM_TREE_REMOVAL_H_
