#include "app/outcome.h"

namespace rnd {

int exitStatus(const RunOutcome& outcome) {
  if (outcome.sessionFailed) return kExitSessionFile;
  if (outcome.usage) return kExitUsage;
  if (outcome.refused) return kExitRefused;
  if (outcome.headerFailed) return kExitHeader;
  if (outcome.pictureFailed) return kExitPicture;
  if (outcome.waveFailed) return kExitWave;
  if (outcome.standardOutputFailed) return kExitStandardOutput;
  return kExitSuccess;
}

bool sessionFinished(int status) {
  return status == kExitSuccess || status == kExitStandardOutput || status == kExitHeader ||
         status == kExitPicture || status == kExitWave;
}

}  // namespace rnd
