// tools/common/tool_files.cpp - distinct inputs and outputs, outputs replaced only on success
// and never left half-made.
#include "tools/common/tool_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace toolfiles {
namespace {

// ---- Removal on a signal ----
//
// The handler may touch only what is safe in one: a fixed table, read without locks. A slot is
// filled before it is marked used and marked free before it is filled again, with a signal
// fence between, so the handler never sees a half-written path. The table is larger than the
// number of temporary paths any tool holds at once (three outputs and a calibration folder).

constexpr int kSlots = 16;
// The terminating zero is included, so the longest path that watch accepts has 4095 bytes.
constexpr size_t kPathBytes = 4096;
// One list serves both the handler's installation and SignalsHeld, so that each signal that
// triggers a removal is also held off while a path is created.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// kFree must stay zero: g_slots is zero-initialized, which makes every slot free at start.
enum : sig_atomic_t { kFree = 0, kFile = 1, kFolder = 2 };

// The path means something only while use is not kFree. It is stored in the slot itself, so the
// handler reads no heap memory and no std::string.
struct Slot {
    volatile sig_atomic_t use;
    char path[kPathBytes];
};
Slot g_slots[kSlots];
bool g_installed = false;

// Two passes are needed because slots are reused in any order, so a folder may stand before the
// files it holds, and rmdir removes only an empty folder. The exit is a fallback for a raise that
// returns: SIGTERM (15) would then give status 143.
extern "C" void remove_and_end(int sig) {
    for (const Slot& s : g_slots)
        if (s.use == kFile) ::unlink(s.path);
    for (const Slot& s : g_slots)
        if (s.use == kFolder) ::rmdir(s.path);
    // SA_RESETHAND gave the signal its default action back, and SA_NODEFER leaves it unblocked:
    // raised again, it ends the process as it would have without the handler.
    ::raise(sig);
    ::_exit(128 + sig);
}

// Called by watch, so a tool that watches no path keeps its signal actions untouched. The flag is
// set before the loop, so the actions are looked at once per process.
void install_once() {
    if (g_installed) return;
    g_installed = true;
    for (const int sig : kSignals) {
        struct sigaction old {};
        // The present action is read first, so that, for example, a tool started under nohup goes
        // on ignoring SIGHUP.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(sig, &action, nullptr);
    }
}

// Holds the three signals off while it lives.
class SignalsHeld {
public:
    // A signal that arrives while blocked stays pending and is delivered once the destructor
    // restores the mask, by which time the new path is in the table.
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kSignals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    // Puts the earlier mask back instead of unblocking the three, so a signal the caller had
    // blocked stays blocked.
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// dev and ino count only when exists is true. Two missing files both hold 0 and 0 and would look
// equal, so callers must test exists first.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// stat follows links, so a link and its target get the same identity. output matters only for "-",
// where it chooses the stream to look at.
Identity identify(const std::string& path, bool output) {
    Identity id;
    struct stat st {};
    if (path == "-") {
        // Standard output (or input) stands for whatever file it is redirected to.
        if (::fstat(output ? STDOUT_FILENO : STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            // A terminal or a pipe is left without an identity, so reading from and writing to the
            // same terminal is no clash.
            id.exists = true;
            id.dev = st.st_dev;
            id.ino = st.st_ino;
        }
        return id;
    }
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/"; without the case for position 0 the last
// would give an empty name.
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string describe(const Role& r) {
    if (r.path == "-") {
        // An option text that already names the standard stream is used as it is, so the message
        // does not say it twice.
        if (std::strncmp(r.option, "standard", 8) == 0 || std::strstr(r.option, "(standard") != nullptr)
            return r.option;
        return std::string(r.option) + " (standard " + (r.output ? "output)" : "input)");
    }
    return std::string(r.option) + " '" + quote_token(r.path, 200) + "'";
}

}  // namespace

// ids runs parallel to roles, so one index serves both. The outer loop takes outputs only, so two
// inputs may share a file.
std::string check_distinct(const std::vector<Role>& roles) {
    std::vector<Identity> ids;
    for (const Role& r : roles) ids.push_back(identify(r.path, r.output));
    for (size_t i = 0; i < roles.size(); ++i) {
        if (roles[i].path.empty() || !roles[i].output) continue;
        for (size_t j = 0; j < roles.size(); ++j) {
            if (j == i || roles[j].path.empty()) continue;
            if (std::strcmp(roles[i].option, roles[j].option) == 0) continue;
            // Each pair of outputs once.
            if (roles[j].output && j < i) continue;
            bool same = false;
            if (roles[i].path == "-" || roles[j].path == "-") {
                // Two outputs on "-" share one stream and clash. An input and an output on "-" are
                // separate streams, and clash only when both are redirected to the same regular
                // file, which the identities below show.
                same = roles[i].path == "-" && roles[j].path == "-" && roles[j].output;
                if (!same && ids[i].exists && ids[j].exists)
                    same = ids[i].dev == ids[j].dev && ids[i].ino == ids[j].ino;
            } else if (ids[i].exists && ids[j].exists) {
                same = ids[i].dev == ids[j].dev && ids[i].ino == ids[j].ino;
            } else {
                same = roles[i].path == roles[j].path;
            }
            if (same) return describe(roles[i]) + " is the same file as " + describe(roles[j]);
        }
    }
    return "";
}

// mkstemp writes the final name into templ, where the caller finds it. The descriptor is returned
// even when the path could not be watched.
int RemovedOnSignal::create_file(std::string& templ) {
    SignalsHeld held;
    const int fd = ::mkstemp(templ.data());
    if (fd >= 0) watch(templ, false);
    return fd;
}

int RemovedOnSignal::create_folder(std::string& templ) {
    SignalsHeld held;
    if (::mkdtemp(templ.data()) == nullptr) return -1;
    watch(templ, true);
    return 0;
}

// An object watches one path at a time: the former one is released first, and stays released when
// this call returns false.
bool RemovedOnSignal::watch(const std::string& path, bool folder) {
    forget();
    if (path.size() >= kPathBytes) return false;
    install_once();
    for (int k = 0; k < kSlots; ++k) {
        Slot& s = g_slots[k];
        if (s.use != kFree) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // This store is what shows the slot to the handler, so it has to follow the copy of the
        // path.
        s.use = folder ? kFolder : kFile;
        slot_ = k;
        return true;
    }
    return false;
}

// Leaves the file itself alone and only frees the slot. With slot_ back at -1 a second call does
// nothing, so the destructor may follow an explicit call.
void RemovedOnSignal::forget() {
    if (slot_ < 0) return;
    g_slots[slot_].use = kFree;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot_ = -1;
}

Output::~Output() { discard(); }

// Starts from a clean state, so an Output can be used again. Afterwards stdout_, direct_ or a
// non-empty temp_ tells commit and discard which of the three ways of writing was chosen.
bool Output::open(const std::string& path, std::string& error) {
    discard();
    given_ = path;
    target_ = path;
    if (path == "-") {
        file_ = stdout;
        stdout_ = true;
        return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = "cannot write '" + quote_token(path, 200) + "': " + std::strerror(EISDIR);
            return false;
        }
        // Written in place, because a rename over a device such as /dev/null would put a regular
        // file where the device was.
        file_ = std::fopen(path.c_str(), "w");
        if (file_ == nullptr) {
            error = "cannot write '" + quote_token(path, 200) + "': " + std::strerror(errno);
            return false;
        }
        direct_ = true;
        return true;
    }
    // A symbolic link is followed, so that its target is replaced rather than the link.
    std::string real = path;
    // realpath fails for a file that does not exist yet; the path then stays as given.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    // mkstemp requires the six X at the end and replaces them; a new "out/a.csv" is first written
    // as "out/.compass-out." and six characters.
    std::string templ = folder_of(real) + "/.compass-out.XXXXXX";
    const int fd = pending_.create_file(templ);
    if (fd < 0) {
        error = "cannot write '" + quote_token(path, 200) + "': " + std::strerror(errno);
        return false;
    }
    // The new file gets the mode of the one it replaces, or that of a newly created file.
    mode_t mode = 0;
    if (::stat(real.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so it is set to 0 and put straight back. A mask of
        // 022 gives mode 0644; mkstemp's own 0600 would keep other users out.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        // Saved because close and unlink may change errno before the message is made.
        const int saved = errno;
        ::close(fd);
        ::unlink(templ.c_str());
        pending_.forget();
        error = "cannot write '" + quote_token(path, 200) + "': " + std::strerror(saved);
        return false;
    }
    // Set only once everything has succeeded: from here on a non-empty temp_ means there is a file
    // to rename or remove.
    temp_ = templ;
    target_ = real;
    return true;
}

bool Output::flush(std::string& error) {
    if (file_ == nullptr || stdout_) return true;
    // ferror is asked as well, since an earlier write may have failed even though this last flush
    // succeeds.
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        error = "cannot write '" + quote_token(given_, 200) + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Output::commit(std::string& error) {
    if (file_ == nullptr) return true;
    const std::string name = quote_token(target_, 200);
    if (stdout_) {
        file_ = nullptr;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            error = std::string("cannot write the standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // The error mark must be read before fclose, which ends the stream's life. The close can fail
    // too, since it writes what is still buffered.
    const bool write_failed = std::ferror(file_) != 0;
    const int saved = errno;
    const bool close_failed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (write_failed || close_failed) {
        error = "cannot write '" + name + "': " + std::strerror(close_failed ? errno : saved);
        // temp_ is empty for a target written in place, which must not be unlinked.
        if (!temp_.empty()) ::unlink(temp_.c_str());
        pending_.forget();
        temp_.clear();
        return false;
    }
    if (direct_) return true;
    // rename replaces the target in one step, so a reader finds either the old file or the
    // complete new one.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = "cannot write '" + name + "': " + std::strerror(errno);
        ::unlink(temp_.c_str());
        pending_.forget();
        temp_.clear();
        return false;
    }
    // Released only after the rename: the other way round, a signal in between would leave the
    // temporary file behind.
    pending_.forget();
    temp_.clear();
    return true;
}

// Standard output is not closed, since the process may still use it. After a successful commit
// there is no temp_ left, so nothing is removed; text already written in place stays.
void Output::discard() {
    if (file_ != nullptr && !stdout_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    pending_.forget();
    temp_.clear();
    stdout_ = false;
    direct_ = false;
}

bool commit_together(Output* outputs, size_t count, size_t& failed, std::string& error) {
    bool ok = true;
    // ok in the condition ends the loop at the first failure, so failed and error describe that
    // one.
    for (size_t k = 0; k < count && ok; ++k) {
        if (!outputs[k].flush(error)) {
            failed = k;
            ok = false;
        }
    }
    for (size_t k = 0; k < count && ok; ++k) {
        if (outputs[k].file() != nullptr && !outputs[k].commit(error)) {
            failed = k;
            ok = false;
        }
    }
    if (!ok) {
        // Outputs renamed before the failure pass through discard unchanged, because commit has
        // cleared their temp_.
        for (size_t k = 0; k < count; ++k) outputs[k].discard();
    }
    return ok;
}

std::string folder_problem(const std::string& path) {
    const std::string dir = folder_of(path);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    // Creating an entry in a folder takes both write and search permission on it.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return "";
}

// The caller must mask the mode with S_IFMT first; with permission bits still set no case would
// match.
const char* file_type_name(unsigned type) {
    switch (type) {
        case S_IFLNK: return "a symbolic link, which the service does not follow";
        case S_IFDIR: return "a directory";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "of an unknown type";
    }
}

// limit counts bytes of the token, not of the result: an escaped byte takes four characters, so
// 200 bytes can become 800 and the ellipsis. The backslash is escaped too, so that a typed "\x0a"
// cannot be mistaken for a newline.
std::string quote_token(const std::string& token, size_t limit) {
    std::string out;
    size_t i = 0;
    for (; i < token.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (i < token.size()) out += "...";
    return out;
}

}  // namespace toolfiles
