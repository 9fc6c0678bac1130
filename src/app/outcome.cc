/*
 * Reduces a run's failures to one exit status by a fixed precedence, and reads back from a status
 * whether rnd.nps was finished.
 */
#include "app/outcome.h"

namespace rnd {

int exitStatus(const RunFailures& failures) {
  if (failures.sessionFailed) return kExitSessionFile;
  if (failures.usage) return kExitUsage;
  if (failures.refused) return kExitRefused;
  if (failures.headerFailed) return kExitHeader;
  if (failures.pictureFailed) return kExitPicture;
  if (failures.waveFailed) return kExitWave;
  if (failures.standardOutputFailed) return kExitStandardOutput;
  return kExitSuccess;
}

bool sessionFinished(int status) {
  // Statuses 1, 2, 3 and 7 give false.
  return status == kExitSuccess || status == kExitStandardOutput || status == kExitHeader ||
         status == kExitPicture || status == kExitWave;
}

}  // namespace rnd
