// tests/support/model_fs.h - a one-directory file system in memory that can fail any call and
// lose power at any point: the file system behind the virtual platform's file calls
// (vplat::Files, tools/sim/virtual_platform.h) while a test runs the calibration file on it.
//
// What survives a power cut is modelled pessimistically. Each file has the contents the process
// sees (cached) and the contents known to be on the medium (durable, set by fsync of the file);
// the directory has the names the process sees and the names known to be on the medium (set by
// fsync of the directory). After a cut, either set of names may be the one that survived, and a
// file's contents may be its durable contents or any longer prefix of its cached contents (a
// torn write). outcomes() lists every such survivor of one name; reboot() makes one of them the
// whole state, as the next start-up finds it.
//
// Faults, counted in calls to the file system (the first call is number 1):
//   cut_at       the power goes when call cut_at begins: it and every later call fail with EIO
//                and change nothing, except that a write cut this way first writes cut_bytes
//                bytes (0..size) of what it was given;
//   fail_at      call fail_at fails with fail_errno and changes nothing; later calls work;
//   write_chunk  a write takes at most this many bytes (a short write), 0 for no limit.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/sim/virtual_platform.h"

namespace modelfs {

inline constexpr char kDir[] = "/model";

struct File {
    std::string cached;
    std::string durable;
};

// What one name holds after a cut: absent, or the bytes of the file.
struct Survivor {
    bool present = false;
    std::string bytes;
    bool operator<(const Survivor& o) const {
        return present != o.present ? present < o.present : bytes < o.bytes;
    }
};

class ModelFs : public vplat::Files {
public:
    // The state of the medium, no descriptor open, no fault armed, the call count at 0.
    void reset() { *this = ModelFs{}; }

    // A file that is on the medium as it stands (durable), as after a clean start-up.
    void put(const std::string& path, const std::string& bytes) {
        files_.push_back(File{bytes, bytes});
        names_[path] = static_cast<int>(files_.size()) - 1;
        durable_names_[path] = names_[path];
    }
    bool exists(const std::string& path) const { return names_.count(path) != 0; }
    std::string contents(const std::string& path) const {
        auto it = names_.find(path);
        return it == names_.end() ? std::string() : files_[it->second].cached;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : names_) n.push_back(e.first);
        return n;
    }

    // Every state the name can be found in after a power cut now.
    std::vector<Survivor> outcomes(const std::string& path) const {
        std::map<Survivor, int> seen;
        for (const std::map<std::string, int>* view : {&durable_names_, &names_}) {
            auto it = view->find(path);
            if (it == view->end()) {
                seen[Survivor{}] = 1;
                continue;
            }
            const File& f = files_[it->second];
            seen[Survivor{true, f.durable}] = 1;
            if (f.cached.compare(0, f.durable.size(), f.durable) == 0) {
                for (size_t n = f.durable.size() + 1; n <= f.cached.size(); ++n) {
                    seen[Survivor{true, f.cached.substr(0, n)}] = 1;
                }
            } else {
                seen[Survivor{true, f.cached}] = 1;
            }
        }
        std::vector<Survivor> out;
        for (const auto& e : seen) out.push_back(e.first);
        return out;
    }

    // The start-up after a cut: only path survives, in state s (the other names as on the
    // medium, the files with their durable contents).
    void reboot(const std::string& path, const Survivor& s) {
        std::map<std::string, std::string> keep;
        for (const auto& e : durable_names_) {
            if (e.first != path) keep[e.first] = files_[e.second].durable;
        }
        reset();
        for (const auto& e : keep) put(e.first, e.second);
        if (s.present) put(path, s.bytes);
    }

    long calls = 0;
    long cut_at = -1;
    size_t cut_bytes = 0;
    long fail_at = -1;
    int fail_errno = EIO;
    size_t write_chunk = 0;
    bool powered = true;
    bool cut_happened = false;
    std::vector<std::string> log;  // one word per call, for messages: "open", "write", ...

    // The file calls of the platform (the mode of a new file is not modelled).
    int open(const char* p, int flags, uint32_t) override {
        if (!begin("open")) return -1;
        const std::string path = p;
        if (path == kDir) {
            if ((flags & O_ACCMODE) != O_RDONLY) return error(EISDIR);
            return new_fd(Open{kDirFile, false});
        }
        if ((flags & O_DIRECTORY) != 0) return error(ENOTDIR);
        if (path.rfind(std::string(kDir) + "/", 0) != 0) return error(ENOENT);
        auto it = names_.find(path);
        if (it != names_.end() && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
            return error(EEXIST);
        }
        if (it == names_.end()) {
            if ((flags & O_CREAT) == 0) return error(ENOENT);
            files_.push_back(File{});
            names_[path] = static_cast<int>(files_.size()) - 1;
            it = names_.find(path);
        }
        return new_fd(Open{it->second, (flags & O_ACCMODE) != O_RDONLY});
    }
    long read(int fd, void* b, size_t n) override {
        if (!begin("read")) return -1;
        auto it = fds_.find(fd);
        if (it == fds_.end()) return error(EBADF);
        if (it->second.file == kDirFile) return error(EISDIR);
        const std::string& c = files_[it->second.file].cached;
        const size_t k = std::min(n, c.size());
        std::memcpy(b, c.data(), k);
        return static_cast<long>(k);
    }
    long write(int fd, const void* b, size_t n) override {
        ++calls;
        log.push_back("write");
        auto it = fds_.find(fd);
        if (!powered) return error(EIO);
        if (calls == cut_at) {
            powered = false;
            cut_happened = true;
            if (it != fds_.end() && it->second.writable && it->second.file != kDirFile) {
                files_[it->second.file].cached.append(static_cast<const char*>(b),
                                                      std::min(cut_bytes, n));
            }
            return error(EIO);
        }
        if (calls == fail_at) return error(fail_errno);
        if (it == fds_.end() || !it->second.writable) return error(EBADF);
        const size_t k = write_chunk != 0 ? std::min(n, write_chunk) : n;
        files_[it->second.file].cached.append(static_cast<const char*>(b), k);
        return static_cast<long>(k);
    }
    int fsync(int fd) override {
        if (!begin("fsync")) return -1;
        auto it = fds_.find(fd);
        if (it == fds_.end()) return error(EBADF);
        if (it->second.file == kDirFile) {
            durable_names_ = names_;
        } else {
            File& f = files_[it->second.file];
            f.durable = f.cached;
        }
        return 0;
    }
    int close(int fd) override {
        // The descriptor goes even when the call fails, as close(2) does on Linux.
        const bool ok = begin("close");
        const bool known = fds_.erase(fd) != 0;
        if (!ok) return -1;
        return known ? 0 : error(EBADF);
    }
    int rename(const char* a, const char* b) override {
        if (!begin("rename")) return -1;
        auto it = names_.find(a);
        if (it == names_.end()) return error(ENOENT);
        const int file = it->second;
        names_.erase(it);
        names_[b] = file;
        return 0;
    }
    int unlink(const char* p) override {
        if (!begin("unlink")) return -1;
        if (names_.erase(p) == 0) return error(ENOENT);
        return 0;
    }
    int fstat(int fd, struct stat* st) override {
        if (!begin("fstat")) return -1;
        auto it = fds_.find(fd);
        if (it == fds_.end()) return error(EBADF);
        *st = {};
        if (it->second.file == kDirFile) {
            st->st_mode = S_IFDIR | 0700;
        } else {
            st->st_mode = S_IFREG | 0600;
            st->st_size = static_cast<off_t>(files_[it->second.file].cached.size());
        }
        return 0;
    }
    int lstat(const char* p, struct stat* st) override {
        if (!begin("lstat")) return -1;
        *st = {};
        if (std::string(p) == kDir) {
            st->st_mode = S_IFDIR | 0700;
            return 0;
        }
        if (names_.count(p) == 0) return error(ENOENT);
        st->st_mode = S_IFREG | 0600;
        return 0;
    }
    // The model has no links, so stat sees what lstat sees.
    int stat(const char* p, struct stat* st) override {
        if (!begin("stat")) return -1;
        *st = {};
        if (std::string(p) == kDir) {
            st->st_mode = S_IFDIR | 0700;
            return 0;
        }
        auto it = names_.find(p);
        if (it == names_.end()) return error(ENOENT);
        st->st_mode = S_IFREG | 0600;
        st->st_size = static_cast<off_t>(files_[it->second].cached.size());
        return 0;
    }
    // The status flags only: F_GETFL gives the access mode, F_SETFL takes any flags.
    int fcntl(int fd, int command, int) override {
        if (!begin("fcntl")) return -1;
        auto it = fds_.find(fd);
        if (it == fds_.end()) return error(EBADF);
        if (command == F_GETFL) return it->second.writable ? O_RDWR : O_RDONLY;
        if (command == F_SETFL) return 0;
        return error(EINVAL);
    }
    int ftruncate(int fd, int64_t length) override {
        if (!begin("ftruncate")) return -1;
        auto it = fds_.find(fd);
        if (it == fds_.end() || it->second.file == kDirFile) return error(EBADF);
        if (!it->second.writable) return error(EINVAL);
        if (length < 0) return error(EINVAL);
        files_[it->second.file].cached.resize(static_cast<size_t>(length));
        return 0;
    }

private:
    static constexpr int kDirFile = -2;  // a descriptor of the directory
    struct Open {
        int file = 0;
        bool writable = false;
    };

    // Counts the call; false (errno set) when it is to fail.
    bool begin(const char* what) {
        ++calls;
        log.push_back(what);
        if (!powered) return fail(EIO);
        if (calls == cut_at) {
            powered = false;
            cut_happened = true;
            return fail(EIO);
        }
        if (calls == fail_at) return fail(fail_errno);
        return true;
    }
    static bool fail(int e) {
        errno = e;
        return false;
    }
    static int error(int e) {
        errno = e;
        return -1;
    }
    int new_fd(Open o) {
        const int fd = next_fd_++;
        fds_[fd] = o;
        return fd;
    }

    std::vector<File> files_;
    std::map<std::string, int> names_;          // what the process sees
    std::map<std::string, int> durable_names_;  // what is on the medium
    std::map<int, Open> fds_;
    int next_fd_ = 1000;  // well clear of the virtual platform's node descriptors
};

// Runs the platform's file calls on model for the life of the object, then on the host's files.
class Use {
public:
    explicit Use(ModelFs& model) { vplat::use_files(&model); }
    ~Use() { vplat::use_files(nullptr); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
};

}  // namespace modelfs
