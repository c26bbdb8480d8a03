// The record is rewritten in place under flock (its lines are few); a line
// is "pid TAB token TAB since TAB command TAB root..." with backslash, tab
// and line feed escaped, so that any path fits. A line cut short by a crash
// does not parse and is ignored like a stale one.
#include "store_sqlite/writer_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "index/index_store.h"

namespace metahost::index {

namespace {

// A parsed line: what running_writers() hands out, plus the token, which stays inside this code.
struct Line {
    RunningWriter writer;
    std::string token;
};

// The result holds no raw tab or line feed, so split() cannot cut a field in two.
std::string escaped(const std::string& field) {
    std::string out;
    for (const char c : field) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Undoes escaped() in one pass from the left, so an escaped backslash followed by the letter t
// comes back as those two characters and not as a tab.
std::string unescaped(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

// Gives one part more than there are separators, so text that ends in a line feed yields a last
// empty part, which parse() drops for having too few fields. The parts are views into `text`,
// which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? text.size() - at : end - at));
        if (end == std::string_view::npos) return parts;
        at = end + 1;
    }
}

bool parse_int(std::string_view text, int64_t& value) {
    // Eighteen digits stay below 10^18 and fit an int64_t, so the loop needs no overflow check.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::vector<Line> parse(const std::string& text) {
    std::vector<Line> lines;
    for (const std::string_view line : split(text, '\n')) {
        const auto fields = split(line, '\t');
        int64_t pid = 0, since = 0;
        // Roots may be absent, the first four fields may not. The pid must be positive because it
        // serves as a file offset in pid_byte().
        if (fields.size() < 4 || !parse_int(fields[0], pid) || pid <= 0 || !parse_int(fields[2], since)) continue;
        Line l{{unescaped(fields[3]), static_cast<pid_t>(pid), {}, since}, std::string(fields[1])};
        for (size_t i = 4; i < fields.size(); ++i) l.writer.roots.push_back(unescaped(fields[i]));
        lines.push_back(std::move(l));
    }
    return lines;
}

std::string format(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& l : lines) {
        text += std::to_string(l.writer.pid) + "\t" + l.token + "\t" + std::to_string(l.writer.since) + "\t" +
                escaped(l.writer.command);
        for (const auto& root : l.writer.roots) text += "\t" + escaped(root);
        text += "\n";
    }
    return text;
}

// The byte at a pid: the lock its writer holds while it runs.
struct flock pid_byte(short type, pid_t pid) {
    // Zeroed because the F_OFD_ commands require l_pid to be 0.
    struct flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    // Pid 1234 locks byte 1234 alone. The byte may lie past the end of the file, so truncating the
    // record does not disturb the locks.
    l.l_start = pid;
    l.l_len = 1;
    return l;
}

// Whether another open file than `fd`'s holds the lock at `pid`'s byte.
bool lock_held(int fd, pid_t pid) {
    // Asks about a write lock because that conflicts with the read locks writers hold; asking
    // about a read lock would not find them. Nothing is locked by asking, so a read-only
    // descriptor will do.
    struct flock l = pid_byte(F_WRLCK, pid);
    return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

// Reads errno, so call it straight after the call that failed.
[[noreturn]] void fail(const std::string& file, const char* what) {
    throw IndexError(file + ": cannot " + what + " the index's record of its writers: " + std::strerror(errno));
}

std::string read_all(int fd, const std::string& file) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // Reads at explicit offsets, so the descriptor's own position does not matter and the
        // record can be read again through the same one.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(file, "read");
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// The caller holds the exclusive flock, which keeps readers from seeing the emptied or
// half-written record.
void write_all(int fd, const std::string& file, const std::string& text) {
    if (::ftruncate(fd, 0) != 0) fail(file, "write");
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::pwrite(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(file, "write");
        at += static_cast<size_t>(n);
    }
}

// The lines of writers that still run, as `fd` sees them.
std::vector<Line> live_lines(int fd, const std::string& file) {
    std::vector<Line> lines = parse(read_all(fd, file));
    std::erase_if(lines, [&](const Line& l) { return !lock_held(fd, l.writer.pid); });
    return lines;
}

class Flock {
public:
    Flock(int fd, int how, const std::string& file) : fd_(fd) {
        while (::flock(fd, how) != 0) {
            if (errno != EINTR) fail(file, "lock");
        }
    }
    Flock(const Flock&) = delete;
    Flock& operator=(const Flock&) = delete;
    // An explicit unlock, because WriterRecord keeps the descriptor open long after this scope.
    ~Flock() { ::flock(fd_, LOCK_UN); }

private:
    int fd_;
};

}  // namespace

std::string writer_record_file(const std::string& index_file) { return index_file + "-writers"; }

std::vector<RunningWriter> running_writers(const std::string& index_file) {
    const std::string file = writer_record_file(index_file);
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO, and O_NOFOLLOW makes it fail
    // on a symbolic link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        fail(file, "open");
    }
    std::vector<Line> lines;
    try {
        // Ends with the try block, before the descriptor is closed.
        const Flock shared(fd, LOCK_SH, file);
        lines = live_lines(fd, file);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    std::vector<RunningWriter> writers;
    for (Line& l : lines) writers.push_back(std::move(l.writer));
    return writers;
}

std::string describe_writers(const std::vector<RunningWriter>& writers) {
    std::string text;
    for (const RunningWriter& w : writers) {
        text += (text.empty() ? "" : ", ") + std::string("metahost ") + w.command + " (pid " +
                std::to_string(w.pid) + ")";
    }
    return text;
}

WriterRecord::WriterRecord(const std::string& index_file, std::string command, std::vector<std::string> roots)
    : file_(writer_record_file(index_file)) {
    static std::atomic<uint64_t> made{0};
    const pid_t pid = ::getpid();
    // Two records made by one process share a pid but get different tokens, such as "1" and "2".
    token_ = std::to_string(++made);
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) fail(file_, "open");
    try {
        const Flock exclusive(fd_, LOCK_EX, file_);
        // A read lock, so that several records of one process can hold the same byte. These locks
        // belong to the open file, and write locks taken through two opens would conflict.
        struct flock mine = pid_byte(F_RDLCK, pid);
        // Taken before the line is written and under the exclusive flock, so a reader does not
        // find the line without its lock and take it for a stale one.
        if (::fcntl(fd_, F_OFD_SETLK, &mine) != 0) fail(file_, "lock");
        std::vector<Line> lines = live_lines(fd_, file_);
        // Added after live_lines(), which would drop it: a lock held through `fd_` itself does not
        // show up in lock_held().
        lines.push_back({{std::move(command), pid, std::move(roots), static_cast<int64_t>(std::time(nullptr))}, token_});
        write_all(fd_, file_, format(lines));
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

WriterRecord::~WriterRecord() {
    // Best effort: a line left behind is ignored once the lock is gone.
    try {
        const Flock exclusive(fd_, LOCK_EX, file_);
        std::vector<Line> lines = live_lines(fd_, file_);
        const pid_t pid = ::getpid();
        // This line is normally gone already, since lock_held() does not see the lock of `fd_`. It
        // is still here when another record of this process holds the same byte, and then the
        // token picks the right line.
        std::erase_if(lines, [&](const Line& l) { return l.writer.pid == pid && l.token == token_; });
        write_all(fd_, file_, format(lines));
    } catch (const IndexError&) {
    }
    ::close(fd_);  // drops the lock at the pid's byte
}

}  // namespace metahost::index
