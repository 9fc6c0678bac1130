// The limit of writing a file here: a bare loop of 128 KiB write(2) calls of
// one buffer filled once, until as many bytes as asked for are written. The
// long-session benchmark times it beside rnd writing the same number of bytes.
// With "ahead" after the size, the loop takes room on the disk ahead of its
// writes as rnd does on Linux (fallocate, keeping the size, as much as is
// written already from 1 MiB up to 4 MiB, given back at the end): the limit
// of that way of writing. POSIX only, as the benchmark script is.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const long long total = std::atoll(argv[2]);
  const bool ahead = argc == 4 && std::string_view(argv[3]) == "ahead";
  std::vector<char> buffer(std::size_t{1} << 17, 'x');
  const int file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return 3;
  long long reserved = 0;
  for (long long written = 0; written < total;) {
    const long long part =
        std::min<long long>(total - written, static_cast<long long>(buffer.size()));
#ifdef __linux__
    if (ahead && written + part > reserved) {
      const long long more = std::clamp(written, 1LL << 20, 4LL << 20) + part;
      if (fallocate(file, FALLOC_FL_KEEP_SIZE, reserved, more) != 0) return 4;
      reserved += more;
    }
#endif
    const ssize_t done = write(file, buffer.data(), static_cast<std::size_t>(part));
    if (done <= 0) return 3;
    written += done;
  }
  if (reserved > total && ftruncate(file, total) != 0) return 3;
  return close(file) == 0 ? 0 : 3;
}
