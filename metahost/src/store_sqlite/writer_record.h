// Who is writing an index now. Every command that writes an index (index,
// forget, watch) keeps a line in a record beside it, INDEX-writers, for as
// long as it runs: its command, pid, roots and start time. While it runs it
// holds a lock on the record's byte at its pid, which the kernel drops when
// the process ends however it ends; a line whose lock is not held is left by
// a writer that was killed and is ignored (and dropped by the next writer).
#pragma once

#include <string>
#include <vector>

#include "index/index_store.h"

namespace metahost::index {

// The record of the index in `index_file`.
std::string writer_record_file(const std::string& index_file);

// The writers of the index in `index_file` that run now, oldest first; none
// when nothing writes it (or it has no record). Reads only: works on a
// read-only file system too. Throws IndexError when the record exists but
// cannot be read.
std::vector<RunningWriter> running_writers(const std::string& index_file);

// "metahost watch (pid 12)" for each writer, joined with ", ".
std::string describe_writers(const std::vector<RunningWriter>& writers);

// This process's line in the record while it lives. Throws IndexError when
// the record cannot be written.
class WriterRecord final : public WriterMark {
public:
    WriterRecord(const std::string& index_file, std::string command, std::vector<std::string> roots);
    WriterRecord(const WriterRecord&) = delete;
    WriterRecord& operator=(const WriterRecord&) = delete;
    ~WriterRecord() override;

private:
    std::string file_;
    std::string token_;  // tells this line from another of the same process
    int fd_ = -1;        // holds the lock at the pid's byte
};

}  // namespace metahost::index
