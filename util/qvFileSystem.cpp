#include "util/qvFileSystem.h"

namespace zarvo {

TqvFileSystem::TqvFileSystem() : FScratch(new uint8_t[kScratchSize]) {}

TqvFileSystem::~TqvFileSystem() = default;

std::string TqvFileSystem::GetRootDir() { return "/"; }

uint32_t TqvFileSystem::Open() { return GetPageSize(); }

void TqvFileSystem::Close() {}

bool TqvFileSystem::FileSync(TqvHandle) { return true; }

bool TqvFileSystem::ForceDirectories(const std::string&) { return true; }

bool TqvFileSystem::FileExists(const std::string& name) {
  TqvSearchRec rec;
  const bool found = FindFirst(name, 0, rec) && (rec.Attr & faDirectory) == 0;
  FindClose(rec);
  return found;
}

}  // namespace zarvo
