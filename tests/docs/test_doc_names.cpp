// What the documentation names exists in the build: the pages a reader follows (README.md,
// docs/*.md, service/sepolicy/README.md) are read as a new user reads them, and every name they
// give is checked against what this build and repository hold:
//   - every option a command gives one of the tools, and every option written on its own, is an
//     option of that tool's --help (the three modes of compass-sim, compass-replay,
//     compass-calfile, compassd; the benchmarks' own usage texts; a script passes its
//     arguments to the tool it runs);
//   - every -DNAME a command gives CMake is a cache entry of the build, and every other
//     COMPASS_ name is defined somewhere in the sources;
//   - every path into the repository exists; every path into a build tree names a folder that
//     a script or a documented command makes, and below it a source folder with a target (or a
//     folder) of that name, or what the script that makes it writes there;
//   - every CSV header is one a tool writes, column for column;
//   - every link to a page leads to a page that exists, and to a heading it has.
// The examples' outputs are checked by check_docs.sh; this test checks the names around them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "service/daemon_args.h"
#include "tests/tools/sim/process.h"

namespace {

// An unset variable gives an empty string, which SetUp refuses before any path is built from it.
std::string source_dir() {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    return root != nullptr ? root : "";
}

// True for files and folders alike. Any failure of stat counts as not existing, a folder that may
// not be read included.
bool exists(const std::string& path) {
    struct stat st = {};
    return stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Splits at blanks only and knows nothing of shell quoting, so a quoted argument with a blank in
// it becomes two words.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The result is a set: repeats fall together and the order is alphabetical, not that of the text.
// Group 0 is the whole match; a higher number must be a group the expression has.
std::set<std::string> matches(const std::string& text, const std::regex& re, int group = 0) {
    std::set<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        out.insert((*it)[group].str());
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// What the build and the repository hold.

struct Facts {
    // Keyed by the tool's bare name. A tool that was never entered counts as having no options,
    // which check_command relies on for the scripts without any.
    std::map<std::string, std::set<std::string>> options;  // tool -> its long options
    std::set<std::string> cache;                           // -D names of the CMake build
    std::string sources;                                   // every CMake file, script and source
    std::string scripts;                                   // scripts/*.sh and .ci/run
    std::set<std::string> build_dirs;                      // build/NAME made by a script or doc
    std::set<std::string> csv_headers;
};

// The two output streams are joined because a usage text may go to either. The exit status is not
// looked at, so callers judge by the text or by the file the tool should have written.
std::string run_tool(const std::string& program, const std::vector<std::string>& args,
                     simtest::TempDir& dir) {
    std::vector<std::string> argv = simtest::command_line(COMPASS_TOOL_EMULATOR, program);
    argv.insert(argv.end(), args.begin(), args.end());
    const simtest::ProcessResult r = simtest::run_process(argv, {"TZ=UTC"}, dir.path(), 120,
                                                          dir.path());
    EXPECT_FALSE(r.timed_out) << program;
    return r.out + r.err;
}

// The match ends in a letter or digit, so punctuation and values stay out: "--csv=FILE," gives
// "--csv". At least two characters must follow the dashes.
std::set<std::string> long_options(const std::string& text) {
    static const std::regex re("--[a-z][a-z0-9_-]*[a-z0-9]");
    return matches(text, re);
}

// The newline after each file keeps the last word of one from joining the first of the next, and
// lets an expression that starts with \n match the first line of any file but the first.
std::string read_all(const std::vector<std::string>& paths) {
    std::string all;
    for (const std::string& p : paths) all += simtest::read_file(p) + "\n";
    return all;
}

// Every file below dir (hidden folders and build trees left out) whose name ends in one of the
// suffixes.
void find_files(const std::string& dir, const std::vector<std::string>& suffixes,
                std::vector<std::string>& out) {
    for (const std::string& name : simtest::list_dir(dir)) {
        const std::string path = dir + "/" + name;
        if (is_dir(path)) {
            // A CMakeCache.txt marks a build tree whatever its folder is called. Without this,
            // generated files would count as sources and could vouch for a name nobody defines.
            if (name[0] == '.' || name == "build" || exists(path + "/CMakeCache.txt")) continue;
            find_files(path, suffixes, out);
            continue;
        }
        for (const std::string& s : suffixes) {
            // The size test comes first, as the subtraction would wrap around for a name shorter
            // than the suffix.
            if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
                out.push_back(path);
                // A file goes in once even if it ends in more than one of the suffixes.
                break;
            }
        }
    }
}

// Collects everything the pages are checked against. The temporary folder is the tools' working
// folder and takes the CSV files they write, so it must outlive the call.
Facts gather(const std::string& root, simtest::TempDir& dir) {
    Facts f;
    // The tools' own --help.
    f.options["compass-sim"] = long_options(run_tool(COMPASS_SIM_PATH, {"--help"}, dir) +
                                            run_tool(COMPASS_SIM_PATH, {"--script", "x", "--help"}, dir) +
                                            run_tool(COMPASS_SIM_PATH, {"--replay", "x", "--help"}, dir));
    f.options["compass-replay"] = long_options(run_tool(COMPASS_REPLAY_PATH, {"--help"}, dir));
    f.options["compass-calfile"] = long_options(run_tool(COMPASS_CALFILE_PATH, {"--help"}, dir));
    {
        // The daemon's arguments are parsed in this process, not by starting compassd. A temporary
        // file stands in for both of its output streams, so the help is caught whichever one it
        // goes to.
        FILE* out = std::tmpfile();
        char arg0[] = "compassd";
        char arg1[] = "--help";
        char* argv[] = {arg0, arg1, nullptr};
        DaemonOptions options;
        parse_daemon_args(2, argv, options, out, out);
        // C requires a reposition between writing to a stream and reading from it; it also takes
        // the reading back to the start.
        std::rewind(out);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
        std::fclose(out);
        f.options["compassd"] = long_options(text);
    }
    // The power benchmark's usage text (its --help), and Google Benchmark's flags.
    f.options["compass_power_bench"] = long_options(simtest::read_file(root + "/bench/power_bench.cpp"));
    // A help text that yielded nothing would turn every documented option of that tool into a
    // problem. Failing here names the real cause.
    for (const char* s : {"compass-sim", "compass-replay", "compass-calfile", "compassd",
                          "compass_power_bench"}) {
        EXPECT_FALSE(f.options[s].empty()) << s << ": no options found in its help";
    }

    std::vector<std::string> files;
    find_files(root, {"CMakeLists.txt", ".cmake", ".sh", ".cpp", ".h", ".bp", ".rc", ".te"}, files);
    // The folder .ci is hidden, so find_files passes it by and its script has to be added by name.
    files.push_back(root + "/.ci/run");
    // Not the documentation's own checks, which name what does not exist on purpose.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const std::string& p) { return p.rfind(root + "/tests/docs/", 0) == 0; }),
                files.end());
    // Read only after the documentation tests are taken out of the list. Their source contains
    // COMPASS_NEVER_DEFINED, which would otherwise be found and so count as defined.
    f.sources = read_all(files);
    std::vector<std::string> cmake_files;
    find_files(root, {"CMakeLists.txt"}, cmake_files);
    const std::string cmake = read_all(cmake_files);
    static const std::regex option_re(R"(option\(\s*([A-Z][A-Z0-9_]*))");
    // Stopping at the first closing parenthesis keeps the match inside one set() call; otherwise a
    // plain set() could borrow the word CACHE from a later one. The class also matches line
    // breaks, so the call may span lines.
    static const std::regex cache_re(R"(set\(\s*([A-Z][A-Z0-9_]*)\s[^)]*\bCACHE\b)");
    f.cache = matches(cmake, option_re, 1);
    for (const std::string& c : matches(cmake, cache_re, 1)) f.cache.insert(c);

    std::vector<std::string> scripts;
    find_files(root + "/scripts", {".sh"}, scripts);
    scripts.push_back(root + "/.ci/run");
    f.scripts = read_all(scripts);
    static const std::regex dir_re(R"(build/([A-Za-z0-9_.-]*[A-Za-z0-9_]))");
    // The last character may not be a dot or a dash, so "build/main." gives "main". A name put
    // together from a variable, such as build/test-$x, gives just "test", which is why the legs
    // are collected separately.
    f.build_dirs = matches(f.scripts, dir_re, 1);
    // The test command's legs, build/test-NAME.
    static const std::regex leg_re(R"(\nrun_suite ([a-z0-9-]+))");
    // A script line "run_suite host" adds "test-host", so the pages may name build/test-host.
    for (const std::string& leg : matches(f.scripts, leg_re, 1)) f.build_dirs.insert("test-" + leg);

    // The CSV headers the tools write.
    const std::string scenario_csv = dir.file("scenario.csv");
    // Two seconds are enough, as only the header line is wanted.
    run_tool(COMPASS_SIM_PATH, {"--duration", "2", "--no-reference", "--csv", scenario_csv}, dir);
    const std::string replay_csv = dir.file("replay.csv");
    run_tool(COMPASS_SIM_PATH,
             {"--replay", root + "/docs/examples/short.capture", "--csv", replay_csv}, dir);
    for (const std::string& path : {scenario_csv, replay_csv}) {
        const std::string text = simtest::read_file(path);
        EXPECT_FALSE(text.empty()) << path;
        // If both modes write the same header, the set keeps it once.
        f.csv_headers.insert(text.substr(0, text.find('\n')));
    }
    return f;
}

// ---------------------------------------------------------------------------------------------
// What the pages name.

struct Page {
    std::string path;  // relative to the repository
    std::vector<std::string> lines;
};

// Line numbers count from 1, as an editor shows them, so a problem can be found from its message.
struct Name {
    int line = 0;
    std::string text;
};

// The code spans outside fenced blocks, the command lines of fenced blocks, and the links.
struct Names {
    // The three lists get different checks: spans go through check_span, commands through
    // check_paths and check_command, and links through check_link.
    std::vector<Name> spans;
    std::vector<Name> commands;
    std::vector<Name> links;
};

// Judged by what follows the last slash, so build/main/tools/sim/compass-sim is a tool and
// compass-simulator is not.
bool is_tool(const std::string& word) {
    static const std::set<std::string> tools = {"compass-sim", "compass-replay", "compass-calfile",
                                                "compassd", "compass_power_bench"};
    const size_t slash = word.rfind('/');
    return tools.count(slash == std::string::npos ? word : word.substr(slash + 1)) != 0;
}

// Goes through the page line by line, switching between text and code blocks at each fence. Within
// a block only commands are taken, outside it only spans and links.
Names names_of(const Page& page) {
    Names n;
    bool in_block = false;
    std::string language;
    static const std::regex span_re("`([^`]+)`");
    static const std::regex link_re(R"(\]\(([^)\s]+)\))");
    for (size_t i = 0; i < page.lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        std::string line = page.lines[i];
        // A block inside a list is indented, so fences and commands are recognised after the
        // leading blanks. On a line of blanks find_first_not_of gives npos, which substr would
        // refuse with an exception.
        const size_t indent = line.find_first_not_of(' ');
        const std::string trimmed = indent == std::string::npos ? "" : line.substr(indent);
        // The same three backquotes open and close a block, and what follows the opening ones is
        // its language. One fence without its partner would swap text and code for the rest of the
        // page.
        if (trimmed.rfind("```", 0) == 0) {
            in_block = !in_block;
            language = in_block ? trimmed.substr(3) : "";
            continue;
        }
        if (in_block) {
            // A shell block holds commands (comments after '#'); a console block commands after
            // "$ "; any other block a command only where a line starts with a tool.
            std::string command;
            if (language == "sh") {
                // Without " #" the search gives npos and the whole line is kept. A line that is
                // all comment stays too: it names no tool, but the paths in it are still checked.
                command = trimmed.substr(0, trimmed.find(" #"));
            } else if (trimmed.rfind("$ ", 0) == 0) {
                command = trimmed.substr(2);
            } else {
                const std::vector<std::string> w = words_of(trimmed);
                if (!w.empty() && is_tool(w[0])) command = trimmed;
            }
            if (!command.empty()) n.commands.push_back({number, command});
            continue;
        }
        // The spans come back as a set, so one that is repeated on a line is checked once, and
        // they follow in alphabetical order.
        for (const std::string& s : matches(line, span_re, 1)) n.spans.push_back({number, s});
        for (const std::string& l : matches(line, link_re, 1)) n.links.push_back({number, l});
    }
    return n;
}

// GitHub's anchor of a heading: lower case, punctuation dropped, blanks to '-'.
std::string slug(const std::string& heading) {
    std::string s;
    for (char c : heading) {
        // The cast is needed because isalnum and tolower are undefined for negative values, which
        // a plain char can have for bytes beyond ASCII.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) {
            s += static_cast<char>(std::tolower(u));
        } else if (c == ' ' || c == '-' || c == '_') {
            // "Your files" becomes "your-files". In "Run & stop" the sign is dropped but both
            // blanks stay, giving "run--stop".
            s += c == ' ' ? '-' : c;
        }
    }
    return s;
}

// Returns every anchor a link to this page may use. Headings are taken from the first column only.
std::set<std::string> anchors(const Page& page) {
    std::set<std::string> out;
    std::map<std::string, int> seen;
    bool in_block = false;
    for (const std::string& line : page.lines) {
        // rfind starting at the first non-blank character returns that same place only if the
        // fence begins there. On an empty or blank line both sides are npos and so equal, which
        // the second condition rules out.
        if (line.rfind("```", line.find_first_not_of(' ')) == line.find_first_not_of(' ') &&
            line.find("```") != std::string::npos) {
            in_block = !in_block;
            continue;
        }
        // Inside a block a '#' starts a shell comment, not a heading.
        if (in_block || line.empty() || line[0] != '#') continue;
        const size_t text = line.find_first_not_of('#');
        if (text == std::string::npos || line[text] != ' ') continue;
        const std::string base = slug(line.substr(text + 1));
        // Repeated headings are numbered from the second on: three headings "Usage" give usage,
        // usage-1 and usage-2.
        const int k = seen[base]++;
        out.insert(k == 0 ? base : base + "-" + std::to_string(k));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The checks.

class DocNames : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so each starts with its own facts and an empty list of
    // problems. A failed ASSERT in here keeps the test body from running.
    void SetUp() override {
        root_ = source_dir();
        ASSERT_FALSE(root_.empty());
        std::vector<std::string> paths = {root_ + "/README.md", root_ + "/service/sepolicy/README.md"};
        find_files(root_ + "/docs", {".md"}, paths);
        for (const std::string& p : paths) {
            Page page;
            // Stored without the root and its slash, such as docs/tools.md, because check_link
            // compares resolved targets with this form.
            page.path = p.substr(root_.size() + 1);
            page.lines = simtest::split_lines(simtest::read_file(p));
            ASSERT_FALSE(page.lines.empty()) << p;
            pages_.push_back(page);
        }
        // Must come before the loop below, since the assignment replaces the whole record and
        // would drop the build folders the pages add.
        facts_ = gather(root_, dir_);
        // The build trees the pages' own commands make (cmake -B build/NAME).
        static const std::regex made_re(R"(-B\s+build/([A-Za-z0-9_.-]*[A-Za-z0-9_]))");
        for (const Page& page : pages_) {
            for (const std::string& line : page.lines) {
                for (const std::string& d : matches(line, made_re, 1)) facts_.build_dirs.insert(d);
            }
        }
    }

    // Problems are collected, not raised at once: one run then lists them all, and the second test
    // can compare the list with what it expects.
    void problem(const Page& page, int line, const std::string& what) {
        problems_.push_back(page.path + ":" + std::to_string(line) + ": " + what);
    }

    // A word that stands for something else (FILE, <dir>, ..., $VAR) ends a path.
    static bool placeholder(const std::string& part) {
        // An empty part comes from a doubled or a leading slash.
        if (part.empty()) return true;
        if (part.find_first_of("<>*{}$[]") != std::string::npos) return true;
        if (part.find("...") != std::string::npos) return true;
        bool upper = std::any_of(part.begin(), part.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        bool lower = std::any_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        // README.md has small letters and is checked; FILE is not. A real file named in capitals
        // only, such as LICENSE, also counts as a placeholder.
        return upper && !lower;  // FILE, TARGET
    }

    // "tools/sim/" gives tools and sim, as empty parts at the end are dropped. An empty part
    // further forward is kept, and placeholder then stops there.
    static std::vector<std::string> parts_of(const std::string& path) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            parts.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        while (!parts.empty() && parts.back().empty()) parts.pop_back();
        return parts;
    }

    // Walks down from the root and reports the first part that does not exist, so one path gives
    // at most one problem. In docs/<page>.md only docs is checked.
    void check_repo_path(const Page& page, int line, std::string path) {
        std::string checked;
        for (const std::string& part : parts_of(path)) {
            if (placeholder(part)) break;
            const std::string next = checked.empty() ? part : checked + "/" + part;
            if (!exists(root_ + "/" + next)) {
                problem(page, line, "the path " + path + " names " + next +
                                        ", which is not in the repository");
                return;
            }
            checked = next;
        }
    }

    // Reads the path as build/TREE/FOLDER.../TARGET. The tree itself need not exist on this
    // machine; what counts is that a command makes it and that the source folders below lead to
    // something built.
    void check_build_path(const Page& page, int line, const std::string& path) {
        const std::vector<std::string> parts = parts_of(path);
        // A bare build/ or build/<tree> names nothing that could be checked.
        if (parts.size() < 2 || placeholder(parts[1])) return;
        if (facts_.build_dirs.count(parts[1]) == 0) {
            problem(page, line, "the path " + path + " names build/" + parts[1] +
                                    ", which no script or documented command makes");
            return;
        }
        if (parts.size() < 3 || placeholder(parts[2])) return;
        if (!is_dir(root_ + "/" + parts[2])) {
            // Not a mirror of the sources: something the script writes there itself.
            if (facts_.scripts.find("/" + parts[2]) == std::string::npos) {
                problem(page, line, "the path " + path + " names " + parts[2] +
                                        " in a build tree, which neither the sources nor the scripts make");
            }
            return;
        }
        // For build/main/tools/sim/compass-sim the folder grows from tools to tools/sim. Then
        // compass-sim is no source folder, so it is looked up in tools/sim/CMakeLists.txt.
        std::string folder = parts[2];
        for (size_t k = 3; k < parts.size(); ++k) {
            if (placeholder(parts[k])) return;
            if (is_dir(root_ + "/" + folder + "/" + parts[k])) {
                folder += "/" + parts[k];
                continue;
            }
            // The last part: a target of that folder's build.
            const std::string cmake = simtest::read_file(root_ + "/" + folder + "/CMakeLists.txt");
            // The dash counts as part of a name, so "compass" is not found inside "compass-sim".
            // Dots and plus signs in the name are escaped and match only themselves.
            const std::regex word("(^|[^A-Za-z0-9_-])" + std::regex_replace(parts[k], std::regex(R"([.+])"), R"(\$&)") +
                                  "([^A-Za-z0-9_-]|$)");
            // A target must be the last part, since nothing lies below a program; a path that goes
            // on after it is reported too.
            if (k + 1 != parts.size() || !std::regex_search(cmake, word)) {
                problem(page, line, "the path " + path + " names " + parts[k] + " in " + folder +
                                        "/ of a build tree, which " + folder +
                                        "/CMakeLists.txt does not build");
            }
            return;
        }
    }

    // Every path-like word of a text.
    void check_paths(const Page& page, int line, const std::string& text) {
        static const std::regex path_re(
            R"((^|[\s"'(=])((build|core|calib|orient|algo|service|tools|tests|bench|fuzz|docs|cmake|scripts|\.ci)/[^\s"'`),;]*))");
        // A path counts only at the start of a text or after a blank, quote, parenthesis or equals
        // sign. That keeps the tools/sim within build/main/tools/sim from being checked a second
        // time as a repository path.
        for (std::sregex_iterator it(text.begin(), text.end(), path_re), end; it != end; ++it) {
            std::string p = (*it)[2].str();
            // What follows a '#' or ':' is cut off, so docs/a.md#top and docs/a.md:12 both become
            // docs/a.md. If neither is there, the whole text stays.
            p = p.substr(0, p.find('#'));
            p = p.substr(0, p.find(':'));
            while (!p.empty() && (p.back() == '.' || p.back() == ':')) p.pop_back();
            if (p.rfind("build/", 0) == 0) {
                check_build_path(page, line, p);
            } else {
                check_repo_path(page, line, p);
            }
        }
    }

    // The tool a command runs and the options it gives it.
    void check_command(const Page& page, int line, const std::string& command) {
        static const std::regex separators(R"(\s*(\|\||&&|\||;|>>|>|<)\s*)");
        // Each separator becomes a line break, so every command of a pipe or list is checked by
        // itself. In the expression the doubled signs come before the single ones. A file after
        // '>' becomes a piece that names no tool and is passed over.
        const std::string split = std::regex_replace(command, separators, "\n");
        std::istringstream segments(split);
        std::string segment;
        while (std::getline(segments, segment)) {
            std::vector<std::string> w = words_of(segment);
            size_t first = 0;
            // Skips what may stand before the program: a shell or wrapper word, a prompt, and
            // settings such as TZ=UTC.
            while (first < w.size() && (w[first] == "bash" || w[first] == "sudo" ||
                                        w[first] == "exec" || w[first] == "$" ||
                                        w[first].find('=') != std::string::npos)) {
                ++first;
            }
            if (first >= w.size()) continue;
            std::string tool = w[first];
            const std::string base = tool.substr(tool.rfind('/') == std::string::npos ? 0 : tool.rfind('/') + 1);
            // These scripts hand their arguments on, so their options are judged by the tool
            // behind them. The test, setup and fuzz scripts keep their own names, for which gather
            // records no options.
            if (base == "main.sh") tool = "compass-sim";
            else if (base == "power_bench.sh") tool = "compass_power_bench";
            else if (base == "bench.sh") tool = "compass_bench";
            else if (base == "test.sh" || base == "setup.sh" || base == "fuzz.sh") tool = base;
            else if (is_tool(base)) tool = base;
            else tool = "";
            // -D of a script run with cmake -P sets a variable of that script.
            if (base == "cmake" && segment.find(" -P ") == std::string::npos) {
                check_cmake_definitions(page, line, segment);
            }
            // Other programs, such as git, have options this test knows nothing about.
            if (tool.empty()) continue;
            for (size_t k = first + 1; k < w.size(); ++k) {
                for (const std::string& o : long_options(w[k])) {
                    // An option counts only where it starts the word or follows an opening
                    // bracket, as in a usage line "[--quiet-log]". Two dashes inside a longer word
                    // are no option.
                    if (w[k].find(o) != 0 && w[k].find("[" + o) != 0) continue;
                    // These flags belong to the Google Benchmark library, and gather reads no help
                    // text that lists them.
                    if (tool == "compass_bench" && o.rfind("--benchmark_", 0) == 0) continue;
                    // A name without an entry gets an empty set here, so any long option given to
                    // test.sh, setup.sh or fuzz.sh is reported, as is one given to compass_bench
                    // outside the library's own.
                    if (facts_.options[tool].count(o) == 0) {
                        problem(page, line, "'" + command + "': " + tool + " has no option " + o);
                    }
                }
            }
        }
    }

    // Looks at definitions written -DNAME=value with a name in capitals. A name that an option()
    // or a cached set() declares passes.
    void check_cmake_definitions(const Page& page, int line, const std::string& text) {
        static const std::regex def_re(R"(-D([A-Z][A-Z0-9_]*)=)");
        for (const std::string& d : matches(text, def_re, 1)) {
            // Variables with these prefixes belong to CMake itself and to the Android toolchain,
            // so the project's own files need not declare them.
            if (d.rfind("CMAKE_", 0) == 0 || d.rfind("ANDROID_", 0) == 0) continue;
            if (facts_.cache.count(d) == 0) {
                problem(page, line, "-D" + d + " is no option or cache entry of the CMake build");
            }
        }
    }

    // Paths, COMPASS_ names and CSV headers are looked for in any span. Its first word then
    // decides whether it is read as a definition, a lone option or a command.
    void check_span(const Page& page, int line, const std::string& span) {
        check_paths(page, line, span);
        const std::vector<std::string> w = words_of(span);
        if (w.empty()) return;
        if (w[0].rfind("-D", 0) == 0) {
            check_cmake_definitions(page, line, span);
        } else if (w[0].rfind("--", 0) == 0) {
            // An option on its own: some tool must have it.
            for (const std::string& o : long_options(w[0])) {
                if (w[0].find(o) != 0) continue;
                bool known = o.rfind("--benchmark_", 0) == 0;
                // Without a command there is no tool to hold the option against, so it is enough
                // that one of them has it.
                for (const auto& tool : facts_.options) known = known || tool.second.count(o) != 0;
                if (!known) problem(page, line, "`" + span + "`: no tool has the option " + o);
            }
        } else {
            check_command(page, line, span);
        }
        // A name on its own or after -D.
        static const std::regex compass_re(R"((^|[^A-Za-z0-9_]|\bD)(COMPASS_[A-Z0-9_]*[A-Z0-9]))");
        for (const std::string& c : matches(span, compass_re, 2)) {
            // This is a plain text search, so a name that is only the beginning of a longer one in
            // the sources also passes.
            if (facts_.sources.find(c) == std::string::npos) {
                problem(page, line, c + " is named nowhere in the sources, scripts or build files");
            }
        }
        // At least four lower-case names joined by commas without blanks, one and then three or
        // more, are taken for a CSV header; shorter lists are left alone as ordinary text.
        static const std::regex csv_re(R"(^[a-z][a-z0-9_]*(,[a-z][a-z0-9_]*){3,}$)");
        if (std::regex_match(span, csv_re) && facts_.csv_headers.count(span) == 0) {
            // The message lists the real headers, so the page can be corrected from it.
            std::string known;
            for (const std::string& h : facts_.csv_headers) known += "\n    " + h;
            problem(page, line, "`" + span + "` is no CSV header a tool writes; they write:" + known);
        }
    }

    void check_link(const Page& page, int line, const std::string& link) {
        // Links out of the repository are passed over, so the test needs no network.
        if (link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0 ||
            link.rfind("mailto:", 0) == 0) {
            return;
        }
        const size_t hash = link.find('#');
        const std::string file = link.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? "" : link.substr(hash + 1);
        // A link such as "#top" has no file part and stays on the page it is written on.
        std::string target = page.path;
        if (!file.empty()) {
            const size_t slash = page.path.rfind('/');
            // A link is relative to its page's folder: from docs/tools.md, ../README.md first
            // becomes docs/../README.md, and the loop below reduces it to README.md.
            target = (slash == std::string::npos ? "" : page.path.substr(0, slash + 1)) + file;
            // Resolve "../" against the folders of the page.
            std::vector<std::string> kept;
            for (const std::string& part : parts_of(target)) {
                if (part == "..") {
                    // With no folder left to drop, a further ".." is ignored, so the result stays
                    // inside the repository.
                    if (!kept.empty()) kept.pop_back();
                } else if (part != ".") {
                    kept.push_back(part);
                }
            }
            target.clear();
            for (const std::string& part : kept) target += (target.empty() ? "" : "/") + part;
            if (!exists(root_ + "/" + target)) {
                problem(page, line, "the link " + link + " leads to " + target + ", which does not exist");
                return;
            }
        }
        if (anchor.empty()) return;
        // Headings are looked up in the pages SetUp loaded, found by path. A link to a heading in
        // any other file is reported, as there is nothing to compare it with.
        const auto it = std::find_if(pages_.begin(), pages_.end(),
                                     [&](const Page& p) { return p.path == target; });
        if (it == pages_.end()) {
            problem(page, line, "the link " + link + " names a heading of " + target + ", a page this check does not read");
        } else if (anchors(*it).count(anchor) == 0) {
            problem(page, line, "the link " + link + " names #" + anchor + ", a heading " + target + " does not have");
        }
    }

    std::string root_;
    simtest::TempDir dir_;
    std::vector<Page> pages_;
    Facts facts_;
    std::vector<std::string> problems_;
};

TEST_F(DocNames, EveryNameThePagesGiveExists) {
    for (const Page& page : pages_) {
        const Names n = names_of(page);
        for (const Name& s : n.spans) check_span(page, s.line, s.text);
        for (const Name& c : n.commands) {
            // Commands skip check_span, so in a code block COMPASS_ names are checked only where
            // they are defined with -D for cmake.
            check_paths(page, c.line, c.text);
            check_command(page, c.line, c.text);
        }
        for (const Name& l : n.links) check_link(page, l.line, l.text);
    }
    std::string all;
    for (const std::string& p : problems_) all += "\n  " + p;
    // One expectation at the end reports all the problems of all the pages together.
    EXPECT_TRUE(problems_.empty()) << problems_.size() << " name(s) the pages give do not exist:" << all;
}

// The check itself, on a page that names what does not exist, one kind per line.
TEST_F(DocNames, TheCheckFindsEachKindOfMissingName) {
    Page page;
    // The made-up page takes the path of a real one. Its links are resolved from docs/, and
    // "#nor-here" is looked up in the headings of the real docs/tools.md, not in the lines below.
    page.path = "docs/tools.md";
    page.lines = {
        "Run `compass-sim --no-such-option` or `compass-replay --calibration x --csv y`.",  // 1
        "`--made-up-flag` and `cmake -S . -B build/host -DCOMPASS_NO_SUCH=ON`.",         // 2
        "`tools/sim/no_such_file.cpp`, `build/nowhere/tools/sim/compass-sim`.",           // 3
        "`build/main/tools/sim/compass-simulator` and `COMPASS_NEVER_DEFINED`.",          // 4
        "`t_us,azimuth,pitch,roll,accuracy`",                                              // 5
        "[a](missing.md), [b](tools-reference.md#no-such-heading), [c](#nor-here)",        // 6
        "```sh",                                                                           // 7
        "bash scripts/main.sh --no-such-scenario-option",                                  // 8
        "```",                                                                             // 9
        // And what exists passes:
        "`compass-sim --script FILE --quiet-log`, `compassd --capture FILE`, `--events FILE`,",
        "`build/main/tools/sim/compass-sim`, `build/test-host`, `-DCOMPASS_CAL_PATH=/x`, "
        "[d](tools-reference.md#your-files), `COMPASS_FUZZ_SECONDS`, `tools/sim/`.",
    };
    // The page goes through the same calls as the real ones above; a check added there has to be
    // added here too, or it stays untested.
    const Names n = names_of(page);
    for (const Name& s : n.spans) check_span(page, s.line, s.text);
    for (const Name& c : n.commands) {
        check_paths(page, c.line, c.text);
        check_command(page, c.line, c.text);
    }
    for (const Name& l : n.links) check_link(page, l.line, l.text);
    // The number in each message is the one noted beside the line above. COMPASS_NO_SUCH appears
    // twice: once as an unknown cache entry and once as a name found nowhere in the sources.
    const std::vector<std::string> expected = {
        "docs/tools.md:1: 'compass-sim --no-such-option': compass-sim has no option --no-such-option",
        "docs/tools.md:1: 'compass-replay --calibration x --csv y': compass-replay has no option --csv",
        "docs/tools.md:2: `--made-up-flag`: no tool has the option --made-up-flag",
        "docs/tools.md:2: -DCOMPASS_NO_SUCH is no option or cache entry of the CMake build",
        "docs/tools.md:2: COMPASS_NO_SUCH is named nowhere in the sources, scripts or build files",
        "docs/tools.md:3: the path tools/sim/no_such_file.cpp names tools/sim/no_such_file.cpp, which is not in the repository",
        "docs/tools.md:3: the path build/nowhere/tools/sim/compass-sim names build/nowhere, which no script or documented command makes",
        "docs/tools.md:4: the path build/main/tools/sim/compass-simulator names compass-simulator in tools/sim/ of a build tree, which tools/sim/CMakeLists.txt does not build",
        "docs/tools.md:4: COMPASS_NEVER_DEFINED is named nowhere in the sources, scripts or build files",
        "docs/tools.md:6: the link missing.md leads to docs/missing.md, which does not exist",
        "docs/tools.md:6: the link tools-reference.md#no-such-heading names #no-such-heading, a heading docs/tools-reference.md does not have",
        "docs/tools.md:6: the link #nor-here names #nor-here, a heading docs/tools.md does not have",
        "docs/tools.md:8: 'bash scripts/main.sh --no-such-scenario-option': compass-sim has no option --no-such-scenario-option",
    };
    std::vector<std::string> found = problems_;
    // The CSV header's message lists the headers the tools write: its start is enough.
    bool csv = false;
    for (auto it = found.begin(); it != found.end();) {
        if (it->rfind("docs/tools.md:5: `t_us,azimuth,pitch,roll,accuracy` is no CSV header", 0) == 0) {
            csv = true;
            // erase gives back the iterator to the next element. The old one is no longer valid,
            // so the loop advances by itself only in the other branch.
            it = found.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_TRUE(csv);
    // Problems arrive with the spans first, then commands, then links, and alphabetically within a
    // line, so both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    std::vector<std::string> want = expected;
    std::sort(want.begin(), want.end());
    // Equality proves two things: each wrong name was found, and the valid names on the last lines
    // of the page raised no problem.
    EXPECT_EQ(found, want);
}

}  // namespace
