// The lifecycle checks: an instance through its factory and table, in a
// child process.
#include "conformance/conformance.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/deadline.h"
#include "host/full_io.h"
#include "host/host_error.h"
#include "host/host_handles.h"
#include "host/host_services.h"
#include "base/option_values.h"
#include "base/regular_file.h"

namespace metahost {

namespace {

using Failure = std::optional<std::string>;

// An instance begins with a pointer to its function table, so the instance pointer is read as a
// pointer to that pointer.
const ImporterInterfaceTable* table_of(void* instance) {
    return *static_cast<const ImporterInterfaceTable* const*>(instance);
}

// Live host objects of every kind, to prove a check left none behind.
class LiveSnapshot {
public:
    // Counts are taken at construction, so a check declares its snapshot before it creates
    // anything.
    LiveSnapshot() {
        for (int k = 0; k < HostKindCount; ++k) counts_[static_cast<size_t>(k)] = host_live_count(static_cast<HostKind>(k));
    }
    // Answers with the first kind whose count differs, in either direction: 3 strings before and 5
    // now gives "2 more live host string objects than before". The names are indexed by HostKind
    // and must keep its order.
    Failure changed() const {
        static const char* const names[] = {"UUID", "string", "number", "array", "dictionary", "data", "scope"};
        for (int k = 0; k < HostKindCount; ++k) {
            const int64_t delta = host_live_count(static_cast<HostKind>(k)) - counts_[static_cast<size_t>(k)];
            if (delta != 0) return std::to_string(delta) + " more live host " + names[k] + " objects than before";
        }
        return std::nullopt;
    }

private:
    std::array<int64_t, HostKindCount> counts_{};
};

std::string count_text(int64_t n) { return std::to_string(n) + (n == 1 ? " instance" : " instances"); }

// The module opened in the checking child, and its factory.
struct Subject {
    MetadataImporterFactoryFunction factory = nullptr;
    UUIDBytes factoryID{};

    // Counts the instances the host has registered under this factory's identifier. The checks
    // compare it with a value taken at their own start, so instances that were there before do not
    // matter.
    int64_t registered() const { return host_instance_count(factoryID); }
    void* create() const { return factory(nullptr, host_uuid_constant(ImporterTypeID)); }
};

// Asks the factory for three identifiers that are real but are not the importer type: two
// interfaces and the factory's own. Each must give null, and afterwards neither the registrations
// nor the live host objects may have changed.
Failure foreign_type(const Subject& s) {
    const LiveSnapshot live;
    const int64_t before = s.registered();
    for (const UUIDBytes& type : {ImporterInterfaceID, IUnknownID, s.factoryID}) {
        const host::Ref uuid(host_uuid_from_bytes(type));
        void* instance = s.factory(nullptr, uuid.get());
        if (instance != nullptr) return std::string("the factory made an instance for a type other than the importer type");
    }
    if (s.registered() != before) return "the factory registered " + count_text(s.registered() - before);
    return live.changed();
}

// The interface table serves as IUnknown too, so both queries must store the very pointer the
// factory returned.
Failure query_interface(const Subject& s) {
    void* instance = s.create();
    if (instance == nullptr) return std::string("the factory made no instance for the importer type");
    const ImporterInterfaceTable* t = table_of(instance);
    Failure failure;
    for (const auto& [iid, what] : {std::pair{ImporterInterfaceID, "the importer interface"}, {IUnknownID, "IUnknown"}}) {
        void* out = nullptr;
        const HRESULT hr = t->QueryInterface(instance, iid, &out);
        if (hr != S_OK) {
            failure = std::string("QueryInterface refused ") + what;
            break;
        }
        if (out != instance) failure = std::string("QueryInterface for ") + what + " stored another pointer than the instance";
        // A successful query added a reference. It is given back here, also when the stored
        // pointer was wrong, so that the Release after the loop drops the factory's own reference.
        t->Release(instance);
        if (failure) break;
    }
    t->Release(instance);
    return failure;
}

Failure foreign_interface(const Subject& s) {
    void* instance = s.create();
    if (instance == nullptr) return std::string("the factory made no instance for the importer type");
    const ImporterInterfaceTable* t = table_of(instance);
    Failure failure;
    // An identifier made up for this check, beside two that exist but name a type and a factory
    // instead of an interface.
    const UUIDBytes foreign = uuid_bytes_from_text("5C0A7B1E-0000-4000-8000-00000000C0DE");
    for (const UUIDBytes& iid : {ImporterTypeID, s.factoryID, foreign}) {
        // Starts as a non-null value, so a refusal that leaves `out` alone can be told from one
        // that stores null.
        void* out = &out;
        const HRESULT hr = t->QueryInterface(instance, iid, &out);
        if (hr != E_NOINTERFACE) {
            failure = "QueryInterface for a foreign identifier answered " + std::to_string(hr) + ", not E_NOINTERFACE";
            // The query was granted after all and added a reference, which has to be returned
            // before the count is looked at below.
            if (hr == S_OK) t->Release(instance);
        } else if (out != nullptr) {
            failure = std::string("QueryInterface for a foreign identifier did not store null");
        }
        if (failure) break;
    }
    // Still the factory's one reference: this Release is the last.
    const ULONG left = t->Release(instance);
    // A refusal that had added one reference would leave 1 here. An earlier failure keeps its own
    // message, as it says more.
    if (!failure && left != 0) failure = "a refused QueryInterface changed the count (" + std::to_string(left) + " left)";
    return failure;
}

// The factory hands out an instance with one reference. Two AddRefs and two Releases must
// therefore answer 2, 3, 2, 1, and the closing Release 0.
Failure counts(const Subject& s) {
    void* instance = s.create();
    if (instance == nullptr) return std::string("the factory made no instance for the importer type");
    const ImporterInterfaceTable* t = table_of(instance);
    const std::pair<ULONG (*)(void*), ULONG> steps[] = {{t->AddRef, 2}, {t->AddRef, 3}, {t->Release, 2}, {t->Release, 1}};
    const char* const names[] = {"AddRef", "AddRef", "Release", "Release"};
    for (size_t i = 0; i < std::size(steps); ++i) {
        const ULONG got = steps[i].first(instance);
        if (got != steps[i].second) {
            return std::string(names[i]) + " answered " + std::to_string(got) + " where " +
                   std::to_string(steps[i].second) + " was due";
        }
    }
    const ULONG last = t->Release(instance);
    if (last != 0) return "the last Release answered " + std::to_string(last) + ", not 0";
    return std::nullopt;
}

// Follows the registration through one life: with 4 registered before, there must be 5 after the
// create and 4 again after the Release. The live object counts are compared last, once the
// instance should be gone.
Failure last_release(const Subject& s) {
    const LiveSnapshot live;
    const int64_t before = s.registered();
    void* instance = s.create();
    if (instance == nullptr) return std::string("the factory made no instance for the importer type");
    if (s.registered() != before + 1) return std::string("the new instance is not registered under its factory identifier");
    const ULONG last = table_of(instance)->Release(instance);
    if (last != 0) return "the last Release answered " + std::to_string(last) + ", not 0";
    if (s.registered() != before) return std::string("the instance is still registered after its last Release");
    return live.changed();
}

// Shows that instances share no state that one Release could take down: with none registered
// before, the count must go 2, 1, 0 as `a` and then `b` are released.
Failure two_instances(const Subject& s) {
    const LiveSnapshot live;
    const int64_t before = s.registered();
    void* a = s.create();
    void* b = s.create();
    if (a == nullptr || b == nullptr) return std::string("the factory made no instance for the importer type");
    if (a == b) return std::string("two factory calls answered the same instance");
    if (s.registered() != before + 2) return "two instances are registered as " + count_text(s.registered() - before);
    table_of(a)->Release(a);
    if (s.registered() != before + 1) return std::string("releasing one instance unregistered both or neither");
    table_of(b)->Release(b);
    if (s.registered() != before) return std::string("an instance is still registered after both were released");
    return live.changed();
}

struct Lifecycle {
    const char* check;
    Failure (*run)(const Subject&);
};
// The child runs these in order and the parent matches its lines to them by position alone, so
// both sides rely on this one order.
const Lifecycle kLifecycle[] = {
    {"the factory refuses a foreign type and registers nothing", foreign_type},
    {"QueryInterface answers the importer interface and IUnknown", query_interface},
    {"QueryInterface refuses a foreign identifier and stores null", foreign_interface},
    {"AddRef and Release count up and down", counts},
    {"the last Release frees the instance and unregisters it", last_release},
    {"two instances live side by side", two_instances},
};

// A check whose factory or table raises or throws fails with what came out;
// nothing may leave those calls.
Failure run_guarded(const Lifecycle& l, const Subject& subject) {
    // HostError is caught first so that a raised error is named as one. A crash by signal is not
    // caught here: it ends the child, and the parent reports it from the exit status.
    try {
        return l.run(subject);
    } catch (const host::HostError& e) {
        return "a raised error left the importer: " + std::string(e.what());
    } catch (const std::exception& e) {
        return "an exception left the importer: " + std::string(e.what());
    } catch (...) {
        return std::string("an exception of unknown type left the importer");
    }
}

// In the child: each check's line on `fd` as soon as it is known,
// tab-separated: P or F, the check, why.
[[noreturn]] void run_lifecycle_child(const ImporterManifest& manifest, int fd) {
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) _exit(1);
    // Unbuffered, so the lines of finished checks have reached the pipe before a later check can
    // crash the process.
    setvbuf(out, nullptr, _IONBF, 0);
    std::string unloadable;
    void* handle = open_regular_module(manifest.module_path, RTLD_NOW | RTLD_LOCAL, unloadable);
    Subject subject;
    subject.factoryID = manifest.factory_id;
    if (handle == nullptr) {
        unloadable = "the module does not load: " + unloadable;
    } else {
        subject.factory = reinterpret_cast<MetadataImporterFactoryFunction>(dlsym(handle, manifest.factory_function.c_str()));
        if (subject.factory == nullptr) unloadable = "no factory function " + manifest.factory_function;
    }
    // A module that did not load still gets a line for each check, all with the same reason, so
    // the parent does not take the missing runs for a crash.
    for (const Lifecycle& l : kLifecycle) {
        Failure failure = unloadable.empty() ? run_guarded(l, subject) : Failure(unloadable);
        std::fprintf(out, "%c\t%s\t%s\n", failure ? 'F' : 'P', l.check, failure.value_or("").c_str());
    }
    std::fclose(out);
    // Leaves by _exit, as the exit handlers and static destructors copied from the parent by fork
    // must not run here.
    _exit(0);
}

// Describes an end that came before all the lines were written. Signal 11, for instance, reads
// "the importer crashed (signal 11, Segmentation fault)".
std::string child_end(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("the importer crashed (signal ") + std::to_string(WTERMSIG(status)) + ", " +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "the checking process exited with status " + std::to_string(WEXITSTATUS(status));
}

// The last field is read to the end of the line, so tabs inside the reason survive. "P", a check's
// name and an empty reason give a passed line with an empty `why`.
CheckLine parse_line(const std::string& line) {
    std::istringstream fields(line);
    std::string kind, check, why;
    std::getline(fields, kind, '\t');
    std::getline(fields, check, '\t');
    std::getline(fields, why);
    return {check, kind == "P", why};
}

// Reads the child's lines from `fd` as they come, each within `timeout`
// seconds of the one before (0: no deadline). The number of lines read; `hung`
// when the next one did not come in time.
size_t read_child_lines(int fd, double timeout, const CheckSink& each, bool& hung) {
    using Clock = std::chrono::steady_clock;
    // Holds what was read beyond the last newline, since one read may end in the middle of a line
    // or bring several.
    std::string pending;
    size_t lines = 0;
    auto deadline = deadline_after(Clock::now(), timeout > 0 ? timeout : kLongestTimeout);
    for (;;) {
        // Rounded up, so that a remainder of 0.4 ms polls for 1 ms instead of counting as run out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The wait is cut into slices of at most a minute, which keeps the value within poll's int
        // however long the deadline is. A slice that ends without data goes round again; only a
        // deadline that has passed counts as a hang.
        const int ready = left <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && left <= 0) {
            hung = true;
            return lines;
        }
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = host::retry_interrupted([&] { return ::read(fd, buffer, sizeof buffer); });
        // End of file means the child has closed its end, by finishing or by dying. An unfinished
        // line in `pending` is dropped and not counted.
        if (n <= 0) return lines;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            each(parse_line(pending.substr(0, end)));
            ++lines;
            // The time starts anew with each line, so the timeout bounds one check and not the
            // whole run.
            deadline = deadline_after(Clock::now(), timeout > 0 ? timeout : kLongestTimeout);
        }
    }
}

}  // namespace

void lifecycle_checks(const ImporterManifest& manifest, double timeout, const CheckSink& each) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        each({kLifecycle[0].check, false, std::string("cannot make a pipe: ") + std::strerror(errno)});
        return;
    }
    // Without this the child would inherit copies of output still in the stdio buffers, and a
    // flush there could write it a second time.
    std::fflush(nullptr);
    // Taken before the fork so the child can tell whether metahost died before the death signal
    // was set up; that signal would then never come.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Dies with metahost, also when metahost is stopped while a check hangs.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(1);
        run_lifecycle_child(manifest, fds[1]);
    }
    ::close(fds[1]);
    bool hung = false;
    // The parent's write end is closed by now. Left open, it would keep the pipe from ever
    // reporting end of file after the child's death.
    const size_t done = pid > 0 ? read_child_lines(fds[0], timeout, each, hung) : 0;
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) {
        // A hung child would never exit, so it is killed before waitpid, which would otherwise
        // block.
        if (hung) ::kill(pid, SIGKILL);
        host::retry_interrupted([&] { return ::waitpid(pid, &status, 0); });
    }
    // The first check without a line is the one the child hung or died in.
    for (size_t i = done; i < std::size(kLifecycle); ++i) {
        // If the child died in the third check, `done` is 2: index 2 gets the signal or status,
        // and 3 to 5 are reported as not run. A hang is tested first because the status then shows
        // just our own SIGKILL.
        std::string why;
        if (pid < 0) {
            why = "cannot start the checking process";
        } else if (i > done) {
            why = hung ? "not run: the importer hung in an earlier check"
                       : "not run: the importer crashed in an earlier check";
        } else {
            why = hung ? "hung: no answer within " + seconds_text(timeout) + " s; the checking process was stopped"
                       : child_end(status);
        }
        each({kLifecycle[i].check, false, why});
    }
}

}  // namespace metahost
