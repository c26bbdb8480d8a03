// metahost search: the files of the index that match a query.
#include "base/diagnostics.h"
#include "cli/index_commands.h"
#include "index/index_location.h"
#include "index/search_keys.h"
#include "index/store_module.h"
#include "index/stored_line.h"
#include "output/output.h"

namespace metahost::index {

namespace {

// The query text and a caret under `position`, for the message.
std::string pointer_to(const std::string& text, size_t position) {
    return "  " + printable(text) + "\n  " + std::string(printable(text.substr(0, position)).size(), ' ') + "^";
}

// One found file in the chosen form: a path's exact bytes in the paths forms.
void append_found(const Found& f, SearchForm form, std::string& out) {
    switch (form) {
        case SearchForm::Paths:
        case SearchForm::Paths0:
            out += f.path;
            out += form == SearchForm::Paths ? '\n' : '\0';
            break;
        case SearchForm::Long: {
            FileResult r = result_from_fields(f.path, f.fields);
            r.stat = f.stat;
            out += text_block(r, true);
            break;
        }
        case SearchForm::Json:
            append_stored_line(f.path, f.fields, out);
            out += '\n';
            break;
    }
}

}  // namespace

int search_command(const CommonOptions& common, const SearchOptions& options, FILE* out) {
    Diagnostics diagnostics;
    std::string text;
    for (const auto& part : options.query) text += (text.empty() ? "" : " ") + part;
    QueryNode query;
    try {
        query = parse_query(text);
    } catch (const QueryError& e) {
        diagnostics.report(std::string("malformed query: ") + e.what() + "\n" + pointer_to(text, e.position()));
        return kExitUsage;
    }
    try {
        normalise_query(query);
        const auto store = open_index_store(index_location(options.db), Access::ReadOnly);
        if (options.count) {
            std::fprintf(out, "%llu\n", static_cast<unsigned long long>(store->count(query)));
        } else {
            std::string chunk;
            store->query(query, options.limit, [&](const Found& f) {
                append_found(f, common.json ? SearchForm::Json : options.form, chunk);
                if (chunk.size() >= (1 << 16)) {
                    std::fwrite(chunk.data(), 1, chunk.size(), out);
                    chunk.clear();
                }
                return true;
            });
            std::fwrite(chunk.data(), 1, chunk.size(), out);
        }
    } catch (const IndexError& e) {
        diagnostics.report(e.what());
        return kExitFailure;
    }
    if (std::fflush(out) != 0) {
        diagnostics.report("writing the results failed");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace metahost::index
