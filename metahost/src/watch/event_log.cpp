/*
 * Turns watch events into a JSON object on a line of its own, when json_ is set, and a readable
 * message, unless quiet_ is set. The line is written first, so a failed write throws before the
 * message is reported. Lines may sit in the stdio buffer until flush(); ready() flushes itself,
 * while after the other events that is left to the caller.
 */
#include "watch/event_log.h"

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "output/output.h"

namespace metahost::watch {

namespace {

using ordered_json = nlohmann::ordered_json;

// `key` holds the path; "KEY_bytes" its exact bytes when it is not UTF-8.
void put_path(ordered_json& j, const std::string& key, const std::string& path) {
    j[key] = path;
    if (!is_utf8(path)) j[key + "_bytes"] = hex(path);
}

ordered_json event(const char* name) {
    // Keys keep their insertion order, so "event" comes first in the line.
    ordered_json j;
    j["event"] = name;
    return j;
}

std::string outcome_text(const FileResult& r) {
    std::string text = status_name(r.status);
    if (r.status == Status::Error) text += " (" + printable(r.error_name + ": " + r.error_reason) + ")";
    if (!r.detail.empty()) text += " (" + printable(r.detail) + ")";
    return text;
}

}  // namespace

void EventLog::line(const std::string& text) {
    // Cleared so that failed() cannot report an error left by an earlier call.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fputc('\n', out_) == EOF) failed();
}

void EventLog::failed() {
    const int error = errno != 0 ? errno : EIO;
    throw std::system_error(error, std::generic_category(), "writing the events failed");
}

void EventLog::imported(const FileResult& result, bool say_it) {
    if (json_) {
        // The event, then the keys of the file's import --json line.
        std::string text = json_text(event("imported"));
        // Joins two objects as text: {"event":"imported"} loses its closing brace to a comma, and
        // the append skips the other's opening brace, so {"path":"a"} gives
        // {"event":"imported","path":"a"}.
        text.back() = ',';
        text.append(json_line(result), 1);
        line(text);
    }
    if (say_it) say("stored " + printable(result.path) + ": " + outcome_text(result));
}

void EventLog::removed(const std::string& path) {
    if (json_) {
        ordered_json j = event("removed");
        put_path(j, "path", path);
        line(json_text(j));
    }
    say("removed " + printable(path));
}

void EventLog::moved(const std::string& from, const std::string& to) {
    if (json_) {
        ordered_json j = event("moved");
        // "path" is the new place, "from" the old one.
        put_path(j, "path", to);
        put_path(j, "from", from);
        line(json_text(j));
    }
    say("moved " + printable(from) + " to " + printable(to));
}

void EventLog::rescan(const std::string& root, const std::string& reason) {
    if (json_) {
        ordered_json j = event("rescan");
        put_path(j, "path", root);
        j["reason"] = reason;
        line(json_text(j));
    }
    say("re-scanning " + printable(root) + ": " + reason);
}

void EventLog::ready(size_t directories) {
    if (json_) {
        ordered_json j = event("ready");
        j["directories"] = directories;
        line(json_text(j));
    }
    flush();
}

void EventLog::say(const std::string& message) {
    if (!quiet_) diagnostics_.report(message);
}

void EventLog::flush() {
    errno = 0;
    // The stream's error flag is sticky, so a write that failed earlier is caught even when
    // nothing is left to flush; with errno still 0, it is thrown as EIO.
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) failed();
}

}  // namespace metahost::watch
