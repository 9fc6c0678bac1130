#pragma once

#include <string_view>

namespace rnd::testing {

// The golden session: a one-minute run at the POSIX time 1234567890
// (2009-02-13 23:31:30 UTC) with --minutes:1 --seglen:7:19 --beatfreq:3:50
// --carrier:35:3, and a header that holds CR LF, a lone LF, a lone CR, a line
// of more than 128 bytes and a Ctrl-Z. Their bytes come from the rules of the
// file and the schedule, worked out apart from this program, and are the same
// on every platform.
extern const std::string_view kGolden_header_xml;   // header.xml
extern const std::string_view kGolden_rnd_nps;      // the rnd.nps it gives
extern const std::string_view kGolden_console_txt;  // the console text after the banner

}  // namespace rnd::testing
