// Reading a module's dynamic symbol table with libelf, in metahost's ELF
// module (module_exports.h is how the host calls it).
#pragma once

#include <string>

#include "conformance/module_exports.h"

namespace metahost {

bool read_elf_exports(const std::string& path, ModuleExports& out, std::string& reason);

}  // namespace metahost
