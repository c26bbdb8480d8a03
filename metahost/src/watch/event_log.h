// What the watch tells: with --json one line per event on standard output
// ({"event":"imported"|"removed"|"moved"|"rescan", "path":..., ...}), for a
// script to follow; and readable messages on standard error unless quiet.
// A line that cannot be written (a full disk, a reader gone) ends the watch:
// the writes throw std::system_error, so that no event is lost unsaid.
#pragma once

#include <cstdio>
#include <string>

#include "base/diagnostics.h"
#include "plugins/file_result.h"

namespace metahost::watch {

class EventLog {
public:
    EventLog(FILE* out, bool json, bool quiet, Diagnostics& diagnostics)
        : out_(out), json_(json), quiet_(quiet), diagnostics_(diagnostics) {}

    bool json() const { return json_; }
    // A file's new outcome was stored; the line carries the outcome's keys.
    // Without `say`, only the line (a run's summary tells the rest).
    void imported(const FileResult& result, bool say = true);
    void removed(const std::string& path);
    void moved(const std::string& from, const std::string& to);
    void rescan(const std::string& root, const std::string& reason);
    // The watch is in place and the index up to date for its roots.
    void ready(size_t directories);
    // A message for the user only (standard error, unless quiet).
    void say(const std::string& message);
    // Hands the lines written so far to the reader.
    void flush();

private:
    void line(const std::string& text);
    // Throws the write's failure (errno, else EIO).
    [[noreturn]] static void failed();

    FILE* out_;
    bool json_;
    bool quiet_;
    Diagnostics& diagnostics_;
};

}  // namespace metahost::watch
