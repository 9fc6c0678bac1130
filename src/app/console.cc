#include "app/console.h"

#include <array>
#include <cstring>
#include <string_view>

#include "app/build_stamp.h"
#include "session/decimal.h"

namespace rnd {
namespace {

void printInteger(OutputBuffer& out, std::int32_t value) {
  char* start = out.reserve(kMaxDecimalChars);
  out.commit(writeInteger(start, value));
}

}  // namespace

void printBanner(OutputBuffer& out) {
  out.append("Tarquelvix KV7 RND V1.1 ");
  out.append(buildDate());
  out.append(" ");
  out.append(buildTime());
  out.append("\n");
}

void printSummary(OutputBuffer& out, const Settings& settings) {
  out.append("session length: ");
  printInteger(out, settings.sessionlength);
  out.append(" minutes\n");

  out.append("Beat Frequency: ");
  printInteger(out, settings.beatfreqmin);
  out.append("->");
  printInteger(out, settings.beatfreqmax);
  out.append(" Hz\n");

  out.append("Segment length ");
  printInteger(out, settings.secondsmin);
  out.append("->");
  printInteger(out, settings.secondsmax);
  out.append(" seconds\n");

  out.append("Carrier: ");
  printInteger(out, settings.carriermin);
  if (settings.carriermult != 0) {
    out.append(" + beatfreq * ");
    printInteger(out, settings.carriermult);
  }
  out.append(" Hz\n");
}

void ProgressLines::print(OutputBuffer& out, const Segment& segment) {
  const TextCache::Texts numbers =
      texts_.find(segment.beatfreq, segment.carrier, [&](char* text, std::size_t& split) {
        char* end = writeFixedAligned(text, segment.carrier, 1, 6);
        *end++ = ' ';
        end = writeFixedAligned(end, segment.beatfreq, 1, 4);
        *end++ = ' ';
        split = static_cast<std::size_t>(end - text);
        return end;
      });
  char* cursor = out.reserve(numbers.first.size() + kMaxDecimalChars + 1);
  std::memcpy(cursor, numbers.first.data(), numbers.first.size());
  cursor = writeInteger(cursor + numbers.first.size(), segment.seglen);
  *cursor++ = '\n';
  out.commit(cursor);
}

}  // namespace rnd
