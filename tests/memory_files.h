#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "text/byte_sink.h"

namespace rnd::testing {

// A sink that appends to a string the test keeps, failing with error once
// room bytes have been taken (never when error is 0).
class AppendingSink final : public ByteSink {
 public:
  AppendingSink(std::string& target, int error, std::size_t room, bool* written = nullptr,
                int closeError = 0, std::vector<std::size_t>* sizes = nullptr)
      : target_(target),
        error_(error),
        room_(room),
        written_(written),
        closeError_(closeError),
        sizes_(sizes) {}
  int close() override { return closeError_; }
  int write(std::string_view bytes) override {
    if (written_ != nullptr) *written_ = true;
    if (sizes_ != nullptr) sizes_->push_back(bytes.size());
    if (error_ != 0 && bytes.size() > room_) return error_;
    if (error_ != 0) room_ -= bytes.size();
    target_.append(bytes);
    return 0;
  }

 private:
  std::string& target_;
  int error_;
  std::size_t room_;
  bool* written_;  // set at the first write, when not null
  int closeError_;
  std::vector<std::size_t>* sizes_;  // the size of each write, when not null
};

// A source that gives bytes and then fails with error (or ends, for 0).
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::string_view bytes, int error) : bytes_(bytes), error_(error) {}
  int read(char* buffer, std::size_t size, std::size_t& count) override {
    count = std::min(size, bytes_.size());
    if (count == 0) return error_;
    std::memcpy(buffer, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return 0;
  }

 private:
  std::string_view bytes_;
  int error_;
};

// The files of a run in memory, each of which can be made to fail.
struct MemoryFiles final : public RunFiles {
  std::optional<std::string> header;  // none: no header.xml
  int headerOpenError = 0;            // header.xml is there but cannot be opened
  int headerReadError = 0;            // reading fails after the header's bytes
  bool txtBeside = false;             // a header.xml.txt is there
  int sessionCreateError = 0;
  int sessionWriteError = 0;  // writes fail once sessionRoom bytes are taken
  std::size_t sessionRoom = 0;
  int sessionCloseError = 0;  // closing rnd.nps fails, all written
  int pictureCreateError = 0;
  int pictureWriteError = 0;

  int sessionKeepError = 0;         // putting rnd.nps in place fails
  std::optional<std::string> kept;  // rnd.nps in its place: before the run, an earlier one
  bool sessionThere = false;        // there is an rnd.nps before the run (of any kind)

  std::string sessionBytes;                // what was written where rnd.nps is made
  std::vector<std::size_t> sessionWrites;  // the size of each write of it
  std::string pictureBytes;
  std::vector<std::size_t> pictureWrites;
  bool pictureWritten = false;  // the picture's sink was written to

  int waveCreateError = 0;
  int waveWriteError = 0;  // writes fail once waveRoom bytes are taken
  std::size_t waveRoom = 0;
  int waveKeepError = 0;                // putting rnd.wav in place fails
  std::optional<std::string> keptWave;  // rnd.wav in its place: before the run, an earlier one
  std::string waveBytes;                // what was written where rnd.wav is made
  bool waveCreated = false;
  bool waveDropped = false;

  Opened<ByteSource> openHeader() override {
    if (headerOpenError != 0) return {nullptr, headerOpenError};
    if (!header) return {};
    return {std::make_unique<FailingSource>(*header, headerReadError), 0};
  }
  bool headerHasTxtExtension() override { return txtBeside; }
  bool sessionExists() override { return sessionThere; }
  RunFile& session() override { return sessionFile_; }
  RunFile& picture() override { return pictureFile_; }
  RunFile& wave() override { return waveFile_; }

 private:
  struct SessionFile final : public RunFile {
    explicit SessionFile(MemoryFiles& files) : files_(files) {}
    Opened<ByteSink> create() override {
      if (files_.sessionCreateError != 0) return {nullptr, files_.sessionCreateError};
      files_.sessionBytes.clear();
      files_.sessionWrites.clear();
      return {std::make_unique<AppendingSink>(files_.sessionBytes, files_.sessionWriteError,
                                              files_.sessionRoom, nullptr, files_.sessionCloseError,
                                              &files_.sessionWrites),
              0};
    }
    int keep(bool replace) override {
      if (files_.sessionKeepError != 0) return files_.sessionKeepError;
      if (replace || !files_.kept) files_.kept = files_.sessionBytes;
      return 0;
    }
    MemoryFiles& files_;
  };
  struct PictureFile final : public RunFile {
    explicit PictureFile(MemoryFiles& files) : files_(files) {}
    Opened<ByteSink> create() override {
      if (files_.pictureCreateError != 0) return {nullptr, files_.pictureCreateError};
      files_.pictureBytes.clear();
      files_.pictureWrites.clear();
      return {std::make_unique<AppendingSink>(files_.pictureBytes, files_.pictureWriteError, 0,
                                              &files_.pictureWritten, 0, &files_.pictureWrites),
              0};
    }
    MemoryFiles& files_;
  };
  struct WaveFile final : public RunFile {
    explicit WaveFile(MemoryFiles& files) : files_(files) {}
    Opened<ByteSink> create() override {
      files_.waveCreated = true;
      if (files_.waveCreateError != 0) return {nullptr, files_.waveCreateError};
      files_.waveBytes.clear();
      return {
          std::make_unique<AppendingSink>(files_.waveBytes, files_.waveWriteError, files_.waveRoom),
          0};
    }
    int keep(bool /*replace*/) override {
      if (files_.waveKeepError != 0) return files_.waveKeepError;
      files_.keptWave = files_.waveBytes;
      return 0;
    }
    void drop() override { files_.waveDropped = true; }
    MemoryFiles& files_;
  };

  SessionFile sessionFile_{*this};
  PictureFile pictureFile_{*this};
  WaveFile waveFile_{*this};
};

}  // namespace rnd::testing
