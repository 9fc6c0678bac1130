/*
 * Writes a whole session file and its console text with plain stdio calls, from the settings and a
 * seed, as a second result to hold the program's against. One generator runs through the session:
 * a segment takes two draws, its points go to the file, and its length moves the running time on.
 * A draw added, dropped or swapped therefore changes what follows. Line ends in the file are
 * spelled out as \r\n, so its stream must not translate them. The caller's streams are neither
 * opened nor closed here.
 */
#include "plain_session.h"

#include <cstdint>

#include "test_sinks.h"

namespace rnd {
namespace {

// The random source and the schedule as their rules read, written apart
// from the program's, so that the comparison checks them too.

// The generator: state = state * 214013 + 2531011 modulo 2^32; each draw is
// bits 16 to 30 of the new state.
struct PlainRandom {
  std::uint32_t state;

  // Advances the state before reading it, so the seed itself is not a draw. The result is 0 to
  // 32767: seed 1 gives state 2745024 and the draw 41.
  int next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
  }

  // min + draw rem (max - min + 1), the span taken in 32-bit arithmetic; a
  // span of 0 gives min, the draw made all the same.
  std::int32_t between(std::int32_t min, std::int32_t max) {
    const int draw = next();
    // Unsigned arithmetic wraps where the signed kind would overflow: the full 32-bit range gives
    // a span of 0, and so does max = min - 1.
    const auto span = static_cast<std::int32_t>(static_cast<std::uint32_t>(max) -
                                                static_cast<std::uint32_t>(min) + 1u);
    if (span == 0) return min;
    // The draw is not negative, so neither is the remainder, even for a negative span. With 5 to
    // 10 the span is 6 and draw 41 gives 41 % 6 = 5, so 10; with 10 to 5 it is -4 and gives 11. A
    // span above 32768 is not reached in full, as draws end at 32767.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(min) +
                                     static_cast<std::uint32_t>(draw % span));
  }
};

// One segment as the rules make it. The beat frequency is drawn in tenths of
// a hertz between the bounds times ten (32-bit), then the length in seconds;
// the carrier is carriermin + beatfreq * carriermult; values are floats,
// each computed in double and rounded once.
struct PlainSegment {
  // In minutes from the start of the session, like the session length; seglen is in seconds.
  float time;
  float beatfreq;
  float carrier;
  std::int32_t seglen;
};

// Leaves the time as given; the caller moves it on. With 1 to 10 Hz, a draw of 41 gives 10 + 41 %
// 91 = 51 tenths, so 5.1 Hz, and carriermin 100 with carriermult 10 then makes a carrier of about
// 151 Hz.
PlainSegment plainSegment(PlainRandom& random, const Settings& settings, float time) {
  PlainSegment segment{};
  // Wraps modulo 2^32 for large settings: 429496730 * 10 becomes 4.
  const auto low =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(settings.beatfreqmin) * 10u);
  const auto high =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(settings.beatfreqmax) * 10u);
  segment.time = time;
  segment.beatfreq = static_cast<float>(random.between(low, high) * 0.1);
  // Uses the beat already rounded to float, not the tenths, so that rounding carries over into the
  // carrier.
  segment.carrier = static_cast<float>(
      settings.carriermult * static_cast<double>(segment.beatfreq) + settings.carriermin);
  segment.seglen = random.between(settings.secondsmin, settings.secondsmax);
  return segment;
}

// Copies the header with its line ends made \r\n: a lone \n gains a \r, a pair stays as it is, and
// a \r without \n is kept alone. So a\nb\rc becomes a\r\nb\rc. The copy ends at the end of the
// file or at the byte 0x1A, which is not written.
void copyPlainHeader(std::FILE* header, std::FILE* file) {
  // An int, so that EOF stays apart from a byte 0xFF.
  for (int c = std::fgetc(header); c != EOF && c != 0x1A; c = std::fgetc(header)) {
    if (c == '\r') {
      const int following = std::fgetc(header);
      if (following == '\n') {
        std::fputs("\r\n", file);
        continue;
      }
      std::fputc('\r', file);
      // Leaves here because the end has already been read; going round again would read on past a
      // 0x1A.
      if (following == EOF || following == 0x1A) break;
      c = following;
    }
    if (c == '\n') {
      std::fputs("\r\n", file);
    } else if (c == '\r') {
      // Reached when one \r follows another. It goes back to the stream so that the next turn can
      // look for its \n: \r\r\n comes out unchanged. The one byte of pushback that ungetc promises
      // is enough, as it is read again at once.
      std::ungetc(c, header);
    } else {
      std::fputc(c, file);
    }
  }
}

// Writes one segment as a point on both tracks, with the same beat and start time. The carrier
// goes to track 0 alone; track 1 has a fixed pitch. The seglen is not written: it shows in the
// time of the next point.
void writePlainPoints(std::FILE* f, const PlainSegment& s) {
  const auto beat = static_cast<double>(s.beatfreq);
  const auto time = static_cast<double>(s.time);
  std::fprintf(f, "<track0_points>\r\n");
  std::fprintf(f, "  <graphpoint>%0.6f</graphpoint>\r\n", beat);
  std::fprintf(f, "  <lowpass_wave>200</lowpass_wave>\r\n");
  std::fprintf(f, "  <time>%0.6f</time>\r\n", time);
  std::fprintf(f, "  <ramp>false</ramp>\r\n");
  std::fprintf(f, "  <invert>false</invert>\r\n");
  std::fprintf(f, "  <volume>300</volume>\r\n");
  std::fprintf(f, "  <tonevolume>300</tonevolume>\r\n");
  std::fprintf(f, "  <mod_intensity>0</mod_intensity>\r\n");
  std::fprintf(f, "  <pulse_intensity>1000</pulse_intensity>\r\n");
  std::fprintf(f, "  <panmod_intensity>0</panmod_intensity>\r\n");
  std::fprintf(f, "  <lowpass_intensity>100</lowpass_intensity>\r\n");
  std::fprintf(f, "  <freqmod_intensity>0</freqmod_intensity>\r\n");
  std::fprintf(f, "  <pitch>%0.6f</pitch>\r\n", static_cast<double>(s.carrier));
  std::fprintf(f, "  <edit_pitch>false</edit_pitch>\r\n");
  std::fprintf(f, "</track0_points>\r\n");
  std::fprintf(f, "<track1_points>\r\n");
  std::fprintf(f, "  <graphpoint>%0.6f</graphpoint>\r\n", beat);
  std::fprintf(f, "  <lowpass_wave>0</lowpass_wave>\r\n");
  std::fprintf(f, "  <time>%0.6f</time>\r\n", time);
  std::fprintf(f, "  <ramp>false</ramp>\r\n");
  std::fprintf(f, "  <invert>false</invert>\r\n");
  std::fprintf(f, "  <volume>1000</volume>\r\n");
  std::fprintf(f, "  <tonevolume>1000</tonevolume>\r\n");
  std::fprintf(f, "  <mod_intensity>0</mod_intensity>\r\n");
  std::fprintf(f, "  <pulse_intensity>250</pulse_intensity>\r\n");
  std::fprintf(f, "  <panmod_intensity>0</panmod_intensity>\r\n");
  std::fprintf(f, "  <lowpass_intensity>100</lowpass_intensity>\r\n");
  std::fprintf(f, "  <freqmod_intensity>0</freqmod_intensity>\r\n");
  std::fprintf(f, "  <pitch>168.4211</pitch>\r\n");
  std::fprintf(f, "  <edit_pitch>false</edit_pitch>\r\n");
  std::fprintf(f, "</track1_points>\r\n");
}

// Depends on the length alone, which goes into showtime of both tracks. The defaults are not taken
// from the points: track 1 has default_tone_volume 500 where its points have tonevolume 1000.
void writePlainTrackOptions(std::FILE* f, int length) {
  std::fprintf(f, "<track0_options>\r\n");
  std::fprintf(f, "  <name>Tones1</name>\r\n");
  std::fprintf(f, "  <highgraphpoint>42</highgraphpoint>\r\n");
  std::fprintf(f, "  <lowgraphpoint>0</lowgraphpoint>\r\n");
  std::fprintf(f, "  <highgraphlimit>100</highgraphlimit>\r\n");
  std::fprintf(f, "  <lowgraphlimit>0</lowgraphlimit>\r\n");
  std::fprintf(f, "  <highpoint>16</highpoint>\r\n");
  std::fprintf(f, "  <lowpoint>8</lowpoint>\r\n");
  std::fprintf(f, "  <highfreq>20</highfreq>\r\n");
  std::fprintf(f, "  <lowfreq>1</lowfreq>\r\n");
  std::fprintf(f, "  <hightone>180</hightone>\r\n");
  std::fprintf(f, "  <lowtone>180</lowtone>\r\n");
  std::fprintf(f, "  <tracklength>100</tracklength>\r\n");
  std::fprintf(f, "  <showtime>%d</showtime>\r\n", length);
  std::fprintf(f, "  <balance>0</balance>\r\n");
  std::fprintf(f, "  <default_volume>300</default_volume>\r\n");
  std::fprintf(f, "  <default_tone_volume>300</default_tone_volume>\r\n");
  std::fprintf(f, "  <default_mod_intensity>0</default_mod_intensity>\r\n");
  std::fprintf(f, "  <default_pulse_intensity>1000</default_pulse_intensity>\r\n");
  std::fprintf(f, "  <default_panmod_intensity>0</default_panmod_intensity>\r\n");
  std::fprintf(f, "  <default_lowpass_intensity>100</default_lowpass_intensity>\r\n");
  std::fprintf(f, "  <default_freqmod_intensity>0</default_freqmod_intensity>\r\n");
  std::fprintf(f, "  <default_lowpass_wave>200</default_lowpass_wave>\r\n");
  std::fprintf(f, "  <default_ramp>true</default_ramp>\r\n");
  std::fprintf(f, "  <default_invert>true</default_invert>\r\n");
  std::fprintf(f, "  <wavetype>0</wavetype>\r\n");
  std::fprintf(f, "  <noisecolor>2</noisecolor>\r\n");
  std::fprintf(f, "  <noiseoption>0</noiseoption>\r\n");
  std::fprintf(f, "  <backgroundfile />\r\n");
  std::fprintf(f, "  <iso_wavetype>1</iso_wavetype>\r\n");
  std::fprintf(f, "  <required>false</required>\r\n");
  std::fprintf(f, "  <muted_by_default>false</muted_by_default>\r\n");
  std::fprintf(f, "  <muted>false</muted>\r\n");
  std::fprintf(f, "  <tracktype>2</tracktype>\r\n");
  std::fprintf(f, "  <tonetype>2</tonetype>\r\n");
  std::fprintf(f, "  <oncolor>0</oncolor>\r\n");
  std::fprintf(f, "  <offcolor>0</offcolor>\r\n");
  std::fprintf(f, "  <phase>90</phase>\r\n");
  std::fprintf(f, "  <smooth_background_time>0</smooth_background_time>\r\n");
  std::fprintf(f, "  <smooth_background>false</smooth_background>\r\n");
  std::fprintf(f, "</track0_options>\r\n");
  std::fprintf(f, "<track1_options>\r\n");
  std::fprintf(f, "  <name>AudioStrobe1</name>\r\n");
  std::fprintf(f, "  <highgraphpoint>42</highgraphpoint>\r\n");
  std::fprintf(f, "  <lowgraphpoint>0</lowgraphpoint>\r\n");
  std::fprintf(f, "  <highgraphlimit>100</highgraphlimit>\r\n");
  std::fprintf(f, "  <lowgraphlimit>0</lowgraphlimit>\r\n");
  std::fprintf(f, "  <highpoint>16</highpoint>\r\n");
  std::fprintf(f, "  <lowpoint>8</lowpoint>\r\n");
  std::fprintf(f, "  <highfreq>20</highfreq>\r\n");
  std::fprintf(f, "  <lowfreq>1</lowfreq>\r\n");
  std::fprintf(f, "  <hightone>200</hightone>\r\n");
  std::fprintf(f, "  <lowtone>100</lowtone>\r\n");
  std::fprintf(f, "  <tracklength>100</tracklength>\r\n");
  std::fprintf(f, "  <showtime>%d</showtime>\r\n", length);
  std::fprintf(f, "  <balance>0</balance>\r\n");
  std::fprintf(f, "  <default_volume>1000</default_volume>\r\n");
  std::fprintf(f, "  <default_tone_volume>500</default_tone_volume>\r\n");
  std::fprintf(f, "  <default_mod_intensity>0</default_mod_intensity>\r\n");
  std::fprintf(f, "  <default_pulse_intensity>250</default_pulse_intensity>\r\n");
  std::fprintf(f, "  <default_panmod_intensity>0</default_panmod_intensity>\r\n");
  std::fprintf(f, "  <default_lowpass_intensity>100</default_lowpass_intensity>\r\n");
  std::fprintf(f, "  <default_freqmod_intensity>0</default_freqmod_intensity>\r\n");
  std::fprintf(f, "  <default_lowpass_wave>0</default_lowpass_wave>\r\n");
  std::fprintf(f, "  <default_ramp>true</default_ramp>\r\n");
  std::fprintf(f, "  <default_invert>false</default_invert>\r\n");
  std::fprintf(f, "  <wavetype>0</wavetype>\r\n");
  std::fprintf(f, "  <noisecolor>2</noisecolor>\r\n");
  std::fprintf(f, "  <noiseoption>0</noiseoption>\r\n");
  std::fprintf(f, "  <backgroundfile />\r\n");
  std::fprintf(f, "  <iso_wavetype>0</iso_wavetype>\r\n");
  std::fprintf(f, "  <required>true</required>\r\n");
  std::fprintf(f, "  <muted_by_default>false</muted_by_default>\r\n");
  std::fprintf(f, "  <muted>false</muted>\r\n");
  std::fprintf(f, "  <tracktype>3</tracktype>\r\n");
  std::fprintf(f, "  <tonetype>2</tonetype>\r\n");
  std::fprintf(f, "  <oncolor>-3217409</oncolor>\r\n");
  std::fprintf(f, "  <offcolor>-16777216</offcolor>\r\n");
  std::fprintf(f, "  <phase>90</phase>\r\n");
  std::fprintf(f, "  <smooth_background_time>0.6</smooth_background_time>\r\n");
  std::fprintf(f, "  <smooth_background>true</smooth_background>\r\n");
  std::fprintf(f, "  </track1_options>\r\n");
}

}  // namespace

// The header may be null, and the file then begins with the length element. The code here closes
// SessionOptions and npsession without opening them, so the opening tags are the header's to
// bring.
void writePlainSession(std::FILE* header, std::FILE* file, std::FILE* console,
                       const Settings& settings, std::uint32_t seed) {
  PlainRandom random{seed};
  if (header != nullptr) copyPlainHeader(header, file);

  std::fprintf(console, "session length: %d minutes\n", settings.sessionlength);
  std::fprintf(console, "Beat Frequency: %d->%d Hz\n", settings.beatfreqmin, settings.beatfreqmax);
  std::fprintf(console, "Segment length %d->%d seconds\n", settings.secondsmin,
               settings.secondsmax);
  std::fprintf(console, "Carrier: %d", settings.carriermin);
  if (settings.carriermult != 0) std::fprintf(console, " + beatfreq * %d", settings.carriermult);
  std::fprintf(console, " Hz\n");

  const int length = settings.sessionlength;
  std::fprintf(file, "<length>%d</length>\r\n", length);
  std::fprintf(file, "  <id>23186322</id>\r\n");
  std::fprintf(file, "  <type>0</type>\r\n");
  std::fprintf(file, "  <importedBWT />\r\n");
  std::fprintf(file, "  <headphones_required>true</headphones_required>\r\n");
  std::fprintf(file, "  <playtoinfinity>false</playtoinfinity>\r\n");
  std::fprintf(file, "  <misc />\r\n");
  std::fprintf(file, "</SessionOptions>\r\n");

  // Segments follow one another until the running time, a float, reaches
  // the length; the two are compared as doubles. A file that grows past what
  // a test may write ends the loop instead.
  float time = 0.0f;
  // A session length of 0 or less gives no segment, though the track options still follow. The
  // last segment is not cut to fit: with 1 minute and segments of 25 seconds the starts are 0,
  // 0.4167 and 0.8333, and the loop ends at 1.25. Segments of 0 seconds would keep the time from
  // growing, and then the byte limit ends the loop; it is tested before a segment, so the file can
  // run past it.
  while (static_cast<double>(length) > static_cast<double>(time) &&
         std::ftell(file) < static_cast<long>(testing::kMostBytesWritten)) {
    const PlainSegment segment = plainSegment(random, settings, time);
    writePlainPoints(file, segment);
    // The file has carrier and beat with six decimals, the console with one; the seconds are
    // printed here alone.
    std::fprintf(console, "%6.1f %4.1f %d\n", static_cast<double>(segment.carrier),
                 static_cast<double>(segment.beatfreq), segment.seglen);
    // The seconds are multiplied by 1.0 / 60.0 in double, as an integer division would make 25 /
    // 60 zero. The sum is rounded to float once, and the next start and the loop test both work
    // from that rounded value.
    time = static_cast<float>(segment.seglen * (1.0 / 60.0) + static_cast<double>(time));
  }
  writePlainTrackOptions(file, length);
  std::fprintf(file, "</npsession>\r\n");
}

}  // namespace rnd
