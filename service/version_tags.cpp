// service/version_tags.cpp - the version tags (service/version_tags.h).
#include "service/version_tags.h"

#include <cstring>

namespace {

constexpr char kAlgoName[] = "ECB10004";
constexpr char kAlgoDate[] = "20170504";
constexpr char kLibName[] = "ZRNSTD04";
constexpr char kLibDate[] = "20170504";
// sizeof counts the closing null, so 8 characters give 9; a longer tag would be cut by the copies
// below.
static_assert(sizeof kAlgoName == kTagLength + 1 && sizeof kAlgoDate == kTagLength + 1 &&
                  sizeof kLibName == kTagLength + 1 && sizeof kLibDate == kTagLength + 1,
              "every tag is 8 characters");

}  // namespace

// Each buffer needs room for 8 bytes; a caller that wants a C string adds the null itself, at
// index 8.
void get_algo_version(char* name, char* date) {
    std::memcpy(name, kAlgoName, kTagLength);
    std::memcpy(date, kAlgoDate, kTagLength);
}

void get_lib_version(char* name, char* date) {
    std::memcpy(name, kLibName, kTagLength);
    std::memcpy(date, kLibDate, kTagLength);
}
