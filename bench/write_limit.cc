// The limit of writing a file here: a bare loop of 128 KiB write(2) calls of
// one buffer filled once, until as many bytes as asked for are written. The
// long-session benchmark times it beside rnd writing the same number of bytes.
// POSIX only, as the benchmark script is.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long long total = std::atoll(argv[2]);
  std::vector<char> buffer(std::size_t{1} << 17, 'x');
  const int file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return 3;
  for (long long written = 0; written < total;) {
    const long long part =
        std::min<long long>(total - written, static_cast<long long>(buffer.size()));
    const ssize_t done = write(file, buffer.data(), static_cast<std::size_t>(part));
    if (done <= 0) return 3;
    written += done;
  }
  return close(file) == 0 ? 0 : 3;
}
