// This machine's name, as the index records the source of its rows.
#pragma once

#include <string>

namespace metahost {

// gethostname's answer; "localhost" when there is none.
std::string host_name();

}  // namespace metahost
