// Arbitrary header bytes through the header copy, compared with what a text
// read of them gives, worked out here by plain lines: line ends made CR LF, a
// lone CR kept, everything from the first 0x1A on left out; and nothing at
// all of a header that begins as UTF-32 does (a byte-order mark, or '<' and
// three NUL bytes, either way round) or as UTF-16 does (a byte-order mark,
// or '<' and a NUL byte, either way round).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/session_writer.h"
#include "test_sinks.h"
#include "text/byte_sink.h"
#include "text/output_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  using namespace std::string_literals;
  const bool utf32 = header.starts_with("\xFF\xFE\0\0"s) || header.starts_with("\0\0\xFE\xFF"s) ||
                     header.starts_with("<\0\0\0"s) || header.starts_with("\0\0\0<"s);
  const bool utf16 = !utf32 && (header.starts_with("\xFF\xFE") || header.starts_with("\xFE\xFF") ||
                                header.starts_with("<\0"s) || header.starts_with("\0<"s));
  std::string expected;
  for (std::size_t i = 0; !utf16 && !utf32 && i < header.size() && header[i] != '\x1A'; ++i) {
    if (header[i] == '\r' && i + 1 < header.size() && header[i + 1] == '\n') continue;
    if (header[i] == '\n') {
      expected += "\r\n";
    } else {
      expected += header[i];
    }
  }

  rnd::MemorySource source(header);
  rnd::testing::StringSink sink;
  rnd::OutputBuffer out(sink, 97);  // an odd size, so that chunks end anywhere
  rnd::SessionWriter writer(out);
  const int result = writer.copyHeader(&source);
  out.flush();
  if (sink.text() != expected) std::abort();
  if ((result == rnd::kHeaderInUtf16) != utf16) std::abort();
  if ((result == rnd::kHeaderInUtf32) != utf32) std::abort();
  return 0;
}
