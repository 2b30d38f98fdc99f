// service/version_tags.h - the algorithm's and the library's version tags, as the status block
// shows them ("zrn algo: NAME-DATE", "zrn lib : NAME-DATE") and a field capture's head records
// them. Apart from the loop (service/service.h) and the capture (service/capture.h), which both
// use them.
#pragma once

// Each tag is exactly this many characters.
inline constexpr int kTagLength = 8;

// Copy exactly the 8 characters of each tag, without a terminator. No other side effect.
void get_algo_version(char* name, char* date);
void get_lib_version(char* name, char* date);
