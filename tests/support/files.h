// tests/support/files.h - the one way a test reads or writes a whole file.
//
//   testfiles::read_file(path)     the bytes of the file, NUL bytes included; "" when it cannot
//                                  be read (a test that cares checks that it exists)
//   testfiles::read_stream(f)      the bytes of an open stream from its start (a tmpfile() the
//                                  code under test wrote); the stream stays open
//   testfiles::write_file(path, b) the file holds exactly b; false when it could not be written
#pragma once

#include <cstdio>
#include <string>

namespace testfiles {

inline std::string read_stream(FILE* f) {
    std::string s;
    if (f == nullptr) return s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

inline std::string read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    std::string s = read_stream(f);
    std::fclose(f);
    return s;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace testfiles
