#include "app/build_stamp.h"

// GCC takes __DATE__ and __TIME__ from SOURCE_DATE_EPOCH when it is set; for
// compilers that do not, the build passes the same stamp in itself.
#ifndef RND_BUILD_DATE
#define RND_BUILD_DATE __DATE__
#endif
#ifndef RND_BUILD_TIME
#define RND_BUILD_TIME __TIME__
#endif

namespace rnd {

std::string_view buildDate() { return RND_BUILD_DATE; }
std::string_view buildTime() { return RND_BUILD_TIME; }

}  // namespace rnd
