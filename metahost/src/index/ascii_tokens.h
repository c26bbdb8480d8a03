// The tokens of the files table's own short texts (content type, importer,
// status) that KEY:WORD finds: runs of letters and digits, ASCII case folded;
// the other bytes of UTF-8 count as letters. Every store splits them alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace metahost::index {

std::vector<std::string> ascii_tokens(std::string_view text);
// Whether the tokens of `words` occur in `text` one after another (with
// `prefix`, the last may start a token); never for no words.
bool has_tokens(std::string_view text, std::string_view words, bool prefix);

}  // namespace metahost::index
