// tools/common/tool_files.h - how the host tools treat the user's files.
//
// Two rules keep a mistake on the command line from destroying a file:
//   - no output may be the same file as an input or as another output. Files are compared by
//     device and inode, so a second name (a link, "./x", "../dir/x") does not slip through;
//     the check runs before anything is opened for writing.
//   - an output is written to a temporary file beside its target and renamed into place only
//     when the run succeeded, so a run that fails leaves the target as it was. Standard output
//     ("-") and targets that are not regular files (a terminal, /dev/null, a pipe) are written
//     directly. A tool stopped by SIGINT, SIGTERM or SIGHUP removes its temporary files before
//     it ends, so that an interrupted run leaves neither a new output nor a stray file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace toolfiles {

struct Role {
    const char* option;  // "--events", "TRACE", ...: how the error names it
    std::string path;    // "" when not given; "-" for standard input or output
    bool output;         // written by the tool (an input otherwise; a file that is both is
                         // given twice)
};

// "" when the files are distinct, otherwise a one-line reason (without the tool's name), e.g.
// "--events 'a' is the same file as TRACE 'b'". Paths that do not exist yet only clash when
// their names are equal. A role that is both input and output of the same option is not
// compared with itself.
std::string check_distinct(const std::vector<Role>& roles);

// A temporary file or folder that a signal must not leave behind. While a path is watched, a
// SIGINT, SIGTERM or SIGHUP removes it (every watched file first, then every watched folder,
// which must then be empty) and ends the tool by that signal, as if no handler had been there.
// A signal that was ignored when the first path was watched stays ignored. The handler only
// calls unlink, rmdir and raise on a fixed table, as a signal handler may.
class RemovedOnSignal {
public:
    RemovedOnSignal() = default;
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
    ~RemovedOnSignal() { forget(); }

    // Creates a file (mkstemp) or a folder (mkdtemp) from the template and watches it, the
    // signals held off in between so that none can come after the creation and before the
    // watch. The file's descriptor, or -1 with errno set; for a folder 0 or -1.
    int create_file(std::string& templ);
    int create_folder(std::string& templ);
    // Watches a path that the tool, or the code it runs, may create later. False when the
    // table is full or the path too long (the path is then not removed on a signal).
    bool watch(const std::string& path, bool folder = false);
    // Stops watching: call it after the path was renamed away or removed.
    void forget();

private:
    int slot_ = -1;
};

// An output written through a temporary file. open() chooses: "-" is standard output, a path
// that exists and is not a regular file is written in place, anything else goes to a new
// temporary file in the target's folder (so the rename stays on one file system).
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();  // discards an output that was not committed

    // False with error set ("cannot write 'x': reason").
    bool open(const std::string& path, std::string& error);
    FILE* file() const { return file_; }
    bool is_stdout() const { return stdout_; }

    // Flushes the output and checks that every write reached it. False with error set
    // ("cannot write 'x': reason"); a target that is standard output is left to commit().
    bool flush(std::string& error);
    // Flushes and closes, then renames the temporary file into place. False with error set.
    bool commit(std::string& error);
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

private:
    FILE* file_ = nullptr;
    std::string given_;   // the path as the user named it
    std::string target_;  // the file it resolves to
    std::string temp_;
    RemovedOnSignal pending_;  // the temporary file, until it is renamed or removed
    bool stdout_ = false;
    bool direct_ = false;
};

// Commits the outputs of one run together: every one is flushed first, and only when all of
// them were written in full is any renamed into place, so that a run never replaces some of its
// outputs and leaves the others. Outputs that are not open are skipped. False at the first
// failure, with failed its index and error the reason; the outputs not yet committed are then
// discarded, each target left as it was.
bool commit_together(Output* outputs, size_t count, size_t& failed, std::string& error);

// The folder that would hold path can take a new file: "" or a reason ("No such file or
// directory", "Not a directory", "Permission denied").
std::string folder_problem(const std::string& path);

// What a file of S_IFMT type bits is, in words: "a FIFO", "a directory", "a symbolic link,
// which the service does not follow", ...
const char* file_type_name(unsigned type);

// At most `limit` bytes of a token for an error message, unprintable bytes as \xHH and an
// ellipsis when it was cut: a 100 MB token must not come back whole.
std::string quote_token(const std::string& token, size_t limit = 40);

}  // namespace toolfiles
