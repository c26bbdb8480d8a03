// An import thread's loop: its batches from their first look, through the
// guesses of their types, to their imports and results.
#include <optional>
#include <string>
#include <vector>

#include "base/scope_exit.h"
#include "engine/import_run.h"
#include "engine/typing_policy.h"

namespace metahost {

// A thread may keep three batches in flight: it takes and reads the next
// while the helper guesses the types of the last and, when the imports
// run elsewhere, while the one before is imported; it begins a batch's
// imports before it waits for the one before, so that the workers always
// have its files. With none waiting, it completes its batches before it
// waits for more.
void ImportRun::work(size_t number) {
    // With several threads, each thread's helper guesses its files; a lone
    // thread shares the guessing with its helper.
    Sniffer sniffer({.use_helper = !alone_, .balance = threads_ == 1});
    Batch batches[3];
    Batch* last = nullptr;       // looked at, its guesses pending
    Batch* importing = nullptr;  // its imports begun, its results not yet published
    // Whatever ends the thread, no import still writes into its batches.
    const ScopeExit waited([&] {
        if (importing != nullptr && importing->pending) backend_.wait_batch(std::move(importing->pending));
    });
    for (;;) {
        Batch* next = spare(batches, last, importing);
        if (!take(*next, last == nullptr && importing == nullptr)) {
            if (last != nullptr) {
                importing = complete(number, sniffer, *last, importing);
                last = nullptr;
            } else if (importing != nullptr) {
                finish_batch(*importing);
                importing = nullptr;
            } else {
                return;  // the walk is over and every file taken
            }
            continue;
        }
        look_at_batch(sniffer, *next);
        if (last != nullptr) importing = complete(number, sniffer, *last, importing);
        last = worth_holding(*next) ? next : nullptr;
        if (last == nullptr) importing = complete(number, sniffer, *next, importing);
    }
}

ImportRun::Batch* ImportRun::spare(Batch (&batches)[3], const Batch* last, const Batch* importing) {
    for (Batch& b : batches) {
        if (&b != last && &b != importing) return &b;
    }
    return nullptr;  // not reached: at most two are held
}

// Whether the thread takes more files before it completes the batch:
// when the helper has its guesses and none of its files is known to need
// an importer, so that no file waits behind an import of this batch.
bool ImportRun::worth_holding(const Batch& b) {
    if (b.guesses.sent == 0) return false;
    for (size_t i = 0; i < b.files.size(); ++i) {
        if (b.open[i] && !b.types[i].guess_pending) return false;
    }
    return true;
}

// Types the batch's files by --type or their names, reads the first
// bytes of those whose name leaves it open and hands them to the sniffer.
void ImportRun::look_at_batch(Sniffer& sniffer, Batch& b) {
    const size_t n = b.files.size();
    b.results.resize(n);
    for (FileResult& r : b.results) r.reset();
    b.types.assign(n, FileType{});
    b.open.assign(n, 0);
    b.candidates.assign(n, {});
    b.guesses.files.clear();
    b.guessed.clear();
    b.named.clear();
    for (const WalkEntry& e : b.files) {
        if (typed_here(e, options_)) b.named.push_back(&e.path);
    }
    std::vector<std::optional<std::string>> by_name = content_types_from_names(b.named);
    for (size_t i = 0, k = 0; i < n; ++i) {
        std::optional<std::string> named;
        if (typed_here(b.files[i], options_)) named = std::move(by_name[k++]);
        b.open[i] = look_at(b.files[i], std::move(named), options_, b.results[i], b.types[i]);
        if (b.open[i] && b.types[i].guess_pending) {
            b.guesses.files.push_back({b.results[i].path, b.types[i].head, {}});
            b.guessed.push_back(i);
        }
    }
    sniffer.begin(b.guesses);
    for (size_t i = 0; i < n; ++i) {
        if (b.open[i] && !b.types[i].guess_pending) {
            b.open[i] = choose_importers(registry_, choice_, options_, b.types[i], b.results[i], b.candidates[i]);
        }
    }
}

// The batch's guessed types and its imports; then `importing`, the batch
// begun before, is finished. Answers the batch when its imports run on
// elsewhere, else publishes it and answers null.
ImportRun::Batch* ImportRun::complete(size_t number, Sniffer& sniffer, Batch& b, Batch* importing) {
    sniffer.finish(b.guesses);
    for (size_t k = 0; k < b.guessed.size(); ++k) {
        const size_t i = b.guessed[k];
        b.types[i].content_type = std::move(b.guesses.files[k].content_type);
        b.open[i] = choose_importers(registry_, choice_, options_, b.types[i], b.results[i], b.candidates[i]);
    }
    b.jobs.clear();
    for (size_t i = 0; i < b.files.size(); ++i) {
        if (b.open[i]) b.jobs.push_back(ImportJob{std::move(b.candidates[i]), &b.results[i], false});
    }
    const bool begun = begin_imports(number, b, importing);
    if (importing != nullptr) finish_batch(*importing);
    if (begun) return &b;
    finish_batch(b);
    return nullptr;
}

// The batch's imports done: its results for the output.
void ImportRun::finish_batch(Batch& b) {
    if (b.pending) wait_imports(b);
    publish(b);
}

}  // namespace metahost
