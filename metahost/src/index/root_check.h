// Whether a root may be walked against what the index holds under it. A
// root that does not exist, or an empty directory where the index holds
// files (a mount point whose drive is gone), would make every stored file
// under it look gone: such a root is not walked, and its files are kept.
#pragma once

#include <optional>
#include <string>

#include "index/index_store.h"

namespace metahost::index {

// Why `root` is not walked now (a message naming it), or nothing. With
// `prune`, an empty root is walked, and what is stored under it goes.
std::optional<std::string> root_problem(IndexStore& store, const std::string& root, bool prune);

}  // namespace metahost::index
