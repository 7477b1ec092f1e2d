#include "mastering_engine/block_file_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sorvel {

bool BlockFileReader::Open(const std::string& path, uint64_t limit, const platform::SourceIdentity* added) {
  Close();
  failure_ = platform::SourceFailure::kNone;
  // The descriptor itself is compared, by the stat the open's check took: a
  // file put at the path after any earlier look is caught here.
  struct stat status {};
  platform::FileProblem problem;
  if (!file_.OpenSource(path, &status, &problem)) {
    failure_ = platform::FailureOfOpen(problem);
    return false;
  }
  opened_ = platform::StampOfStat(status);
  if (added != nullptr) {
    failure_ = platform::FailureOfChange(platform::CompareSource(
        *added, platform::IdentityOfStat(status), platform::FileSystemOf{file_.Descriptor(), nullptr, &file_systems_}));
    if (failure_ != platform::SourceFailure::kNone) {
      file_.Close();
      return false;
    }
  }
  left_ = limit;
  return true;
}

void BlockFileReader::Close() {
  file_.Close();
  begin_ = end_ = 0;
  left_ = 0;
}

void BlockFileReader::Release() {
  Close();
  block_.reset();
  file_systems_.Clear();
}

bool BlockFileReader::Fill() {
  if (!file_.IsOpen() || left_ == 0) return false;
  if (!block_) block_.reset(new uint8_t[kBlockSize]);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, kBlockSize));
  const size_t got = file_.Read(block_.get(), want);
  begin_ = 0;
  end_ = got;
  left_ -= got;
  if (got < want) failure_ = ShortReadFailure();
  // The last block is handed out only when the file is still as it was
  // opened: the blocks before it then came from the same contents.
  if (left_ == 0 && got > 0 && !platform::SameContents(file_.Descriptor(), opened_)) {
    std::printf("'%s' was written while it was read.\n", file_.Path().c_str());
    Close();
    failure_ = platform::SourceFailure::kChanged;
    return false;
  }
  return got > 0;
}

platform::SourceFailure BlockFileReader::ShortReadFailure() const {
  struct stat status {};
  const bool shrunk = ::fstat(file_.Descriptor(), &status) == 0 && status.st_size < opened_.size;
  return shrunk ? platform::SourceFailure::kShrunk : platform::SourceFailure::kUnreadable;
}

size_t BlockFileReader::Read(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n && (begin_ < end_ || Fill())) {
    const size_t k = std::min(n - done, end_ - begin_);
    std::memcpy(out + done, block_.get() + begin_, k);
    begin_ += k;
    done += k;
  }
  return done;
}

}  // namespace sorvel
