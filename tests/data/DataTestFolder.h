// A unique temporary folder for one data test, removed afterwards, with the
// paths of the files in it.
#pragma once

#include "../engine/EngineTestFolder.h"

#include <filesystem>
#include <string>

class TDataTestFolder : public TEngineTestFolder {
 public:
  std::string File(const std::string& name) const { return (std::filesystem::path(Path()) / name).string(); }
};

