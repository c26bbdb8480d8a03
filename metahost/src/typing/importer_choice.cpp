#include "typing/importer_choice.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>

namespace metahost {

namespace {

std::atomic<uint64_t> choicesMade{0};

// The last answer a thread was given, and by which choice.
struct LastAnswer {
    uint64_t choice = 0;  // ids start at 1
    std::string content_type;
    std::vector<size_t> candidates;
};
thread_local LastAnswer lastAnswer;

}  // namespace

ImporterChoice::ImporterChoice(const std::vector<ImporterManifest>& importers)
    : id_(choicesMade.fetch_add(1) + 1), importers_(importers) {}

std::vector<size_t> ImporterChoice::candidates(const std::string& content_type) {
    if (lastAnswer.choice == id_ && lastAnswer.content_type == content_type) return lastAnswer.candidates;
    std::vector<size_t> found;
    {
        std::lock_guard guard(lock_);
        auto it = cache_.find(content_type);
        if (it == cache_.end()) it = cache_.emplace(content_type, compute(content_type)).first;
        found = it->second;
    }
    lastAnswer = {id_, content_type, found};
    return found;
}

std::vector<size_t> ImporterChoice::compute(const std::string& content_type) const {
    struct Match {
        size_t index;
        std::string served;  // the type the importer names
        int specificity;     // how many other matched types it is a kind of
    };
    std::vector<size_t> exact;
    std::vector<Match> parents;
    for (size_t i = 0; i < importers_.size(); ++i) {
        bool is_exact = false;
        const std::string* parent = nullptr;
        for (const auto& served : importers_[i].content_types) {
            if (g_content_type_equals(content_type.c_str(), served.c_str())) {
                is_exact = true;
                break;
            }
            if (parent == nullptr && g_content_type_is_a(content_type.c_str(), served.c_str())) parent = &served;
        }
        if (is_exact) {
            exact.push_back(i);
        } else if (parent != nullptr) {
            parents.push_back({i, *parent, 0});
        }
    }
    // A parent that is itself a kind of another matched parent is nearer to the type.
    for (auto& a : parents) {
        for (const auto& b : parents) {
            if (a.served != b.served && g_content_type_is_a(a.served.c_str(), b.served.c_str())) ++a.specificity;
        }
    }
    std::stable_sort(parents.begin(), parents.end(),
                     [](const Match& a, const Match& b) { return a.specificity > b.specificity; });
    for (const auto& m : parents) exact.push_back(m.index);
    return exact;
}

}  // namespace metahost
