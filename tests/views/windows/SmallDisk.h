// A file system that fills up, for the writers of long files (a print's PDF,
// a CSV save): a tmpfs of the size asked for mounted on a folder where the
// tests may mount (as root), else a plain folder whose part files refuse the
// writes past the size (PartWriteFailureHook), as a full disk's writes fail
// (also with KESTRO_TEST_NO_MOUNT set).
#pragma once

#include "platform/WholeFile.h"

#include <sys/mount.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class TSmallDisk {
 public:
  TSmallDisk(const std::string& folder, int64_t bytes) : FFolder(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // KESTRO_TEST_NO_MOUNT tries the refused writes where a mount would do.
    FMounted = !std::getenv("KESTRO_TEST_NO_MOUNT") &&
               ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!FMounted) {
      PartWriteFailureHook = [this, bytes](const std::string& part, int64_t size) {
        return part.rfind(FFolder + "/", 0) == 0 && size > bytes;
      };
    }
  }
  ~TSmallDisk() {
    PartWriteFailureHook = nullptr;
    if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Mounted() const { return FMounted; }
  std::string File(const std::string& name) const { return FFolder + "/" + name; }
  // The bytes of the hidden files (the part files being written) in a
  // folder.
  static int64_t PartBytes(const std::string& folder) {
    int64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind(".", 0) == 0 && entry.is_regular_file())
        bytes += int64_t(entry.file_size());
    return bytes;
  }
  // The names of the files in the folder, hidden ones too.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder))
      names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::string FFolder;
  bool FMounted = false;
};
