// The SQL function behind KEY:WORD for the files table's own texts (type,
// importer, status), which have no word index.
#pragma once

#include <sqlite3.h>

namespace metahost::index {

// Adds metahost_has_token(TEXT, WORDS, PREFIX) to the connection: whether
// the tokens of WORDS occur in TEXT one after another (with PREFIX, the last
// may start a token). Tokens are runs of letters and digits, ASCII case
// folded; other bytes of UTF-8 count as letters.
bool add_token_function(sqlite3* db);

}  // namespace metahost::index
