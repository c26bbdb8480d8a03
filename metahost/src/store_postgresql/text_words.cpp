/*
 * Splits text with SQLite's own tokenizer, without any table. The constructor opens an in-memory
 * database just to reach the FTS5 interface, looks up unicode61 there and creates a tokenizer, all
 * kept in State. split then hands that tokenizer a text, and add_word collects the words it calls
 * back with.
 */
#include "store_postgresql/text_words.h"

#include <sqlite3.h>

#include "index/index_store.h"

namespace metahost::index {

struct TextWords::State {
    sqlite3* db = nullptr;
    fts5_tokenizer api{};
    Fts5Tokenizer* tokenizer = nullptr;

    // Also runs when the constructor throws halfway, since state_ is already built by then, so
    // either pointer may still be null; sqlite3_close accepts null.
    ~State() {
        if (tokenizer != nullptr) api.xDelete(tokenizer);
        sqlite3_close(db);
    }
};

namespace {

fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return nullptr;
    // The SQL function fts5 writes the interface's address through this pointer when the type name
    // matches; otherwise api stays null.
    sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(s);
    sqlite3_finalize(s);
    return api;
}

int add_word(void* context, int, const char* token, int length, int, int) {
    auto* out = static_cast<std::vector<std::string>*>(context);
    try {
        // The token is given by its length, with no promise of a closing zero, and must be copied
        // before the callback returns.
        out->emplace_back(token, static_cast<size_t>(length));
    } catch (...) {
        return SQLITE_NOMEM;  // no exception crosses SQLite's frames
    }
    return SQLITE_OK;
}

}  // namespace

TextWords::TextWords() : state_(std::make_unique<State>()) {
    if (sqlite3_open_v2(":memory:", &state_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        throw IndexError("cannot set up the word splitter: SQLite cannot open a database in memory");
    }
    fts5_api* fts5 = fts5_of(state_->db);
    void* user = nullptr;
    if (fts5 == nullptr || fts5->xFindTokenizer(fts5, "unicode61", &user, &state_->api) != SQLITE_OK ||
        state_->api.xCreate(user, nullptr, 0, &state_->tokenizer) != SQLITE_OK) {
        throw IndexError("cannot set up the word splitter: SQLite has no unicode61 tokenizer");
    }
}

TextWords::~TextWords() = default;

std::vector<std::string> TextWords::split(std::string_view text) const {
    std::vector<std::string> out;
    std::string copy(text);
    for (char& c : copy) {
        if (c == '\0') c = ' ';
    }
    const int rc = state_->api.xTokenize(state_->tokenizer, &out, FTS5_TOKENIZE_DOCUMENT, copy.data(),
                                         static_cast<int>(copy.size()), add_word);
    if (rc != SQLITE_OK) throw IndexError("cannot split a text into words: out of memory");
    return out;
}

}  // namespace metahost::index
