// A full disk for SQLite files below one folder: while it lives, the default
// SQLite file system of the program refuses any write that would take a file
// below that folder past a size (SQLITE_FULL, as a full disk answers); every
// other file is written as usual.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <string>

// Registers a copy of the default SQLite VFS as the new default, replaces only its xOpen, and
// wraps each file opened through it. Open places a TFile header before the real file object and
// gives SQLite a method table whose entries forward to the real file, with xWrite checking the
// limit first. The callbacks reach the object through one static pointer, so only one may live at
// a time. Connections opened while it lives must be closed before it goes, because they point into
// it; connections opened earlier keep their own VFS.
class TFullDisk {
 public:
  TFullDisk(const std::string& folder, sqlite3_int64 room) {
    Self() = this;
    FFolder = folder;
    FRoom = room;
    FReal = sqlite3_vfs_find(nullptr);
    FVfs = *FReal;
    FVfs.zName = "kestro-full-disk";
    // SQLite allocates this many bytes for each file: the wrapper first, then the real file object
    // directly behind it.
    FVfs.szOsFile = int(sizeof(TFile)) + FReal->szOsFile;
    FVfs.pAppData = this;
    FVfs.xOpen = &Open;
    sqlite3_vfs_register(&FVfs, 1);
  }
  ~TFullDisk() {
    sqlite3_vfs_unregister(&FVfs);
    // The real VFS stayed registered; registering it again with 1 makes it the default once more.
    sqlite3_vfs_register(FReal, 1);
    Self() = nullptr;
  }
  TFullDisk(const TFullDisk&) = delete;
  TFullDisk& operator=(const TFullDisk&) = delete;

  int Refused() const { return FRefused; }

 private:
  struct TFile {
    // Must stay the first member: SQLite passes sqlite3_file pointers, which are cast back to
    // TFile.
    sqlite3_file Base;
    sqlite3_file* Real;
    bool Limited;
  };
  static TFullDisk*& Self() {
    static TFullDisk* self = nullptr;
    return self;
  }
  static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<TFile*>(file)->Real; }

  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = static_cast<TFullDisk*>(vfs->pAppData);
    auto* wrapped = reinterpret_cast<TFile*>(file);
    wrapped->Real = reinterpret_cast<sqlite3_file*>(wrapped + 1);
    // Compares leading bytes, so journal and WAL files beside a database are limited too. SQLite
    // passes a null name for temporary files, which stay unlimited.
    wrapped->Limited = name && std::strncmp(name, self->FFolder.c_str(), self->FFolder.size()) == 0;
    // The real VFS is passed instead of the copy, whose pAppData now holds this object.
    const int rc = self->FReal->xOpen(self->FReal, name, wrapped->Real, flags, outFlags);
    if (rc != SQLITE_OK || !wrapped->Real->pMethods) {
      // Null methods tell SQLite that there is no open file here to close.
      file->pMethods = nullptr;
      return rc;
    }
    // One table serves every file and is filled again at each open, so anything that differs per
    // file belongs in TFile.
    self->FMethods = *wrapped->Real->pMethods;
    // SQLite reads from the version which methods it may call: the shared memory ones need 2,
    // xFetch and xUnfetch 3. The cap keeps it from calling newer ones that are not wrapped here.
    self->FMethods.iVersion = std::min(self->FMethods.iVersion, 3);
    self->FMethods.xClose = [](sqlite3_file* f) {
      const int result = Real(f)->pMethods->xClose(Real(f));
      return result;
    };
    self->FMethods.xRead = [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
      return Real(f)->pMethods->xRead(Real(f), buffer, amount, offset);
    };
    self->FMethods.xWrite = [](sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
      // The end of the write counts, not the bytes written so far. With a room of 4096, 4096 bytes
      // at offset 0 end at 4096 and pass; the same amount at offset 4096 ends at 8192 and is
      // refused before the real file is touched.
      if (reinterpret_cast<TFile*>(f)->Limited && offset + amount > Self()->FRoom) {
        ++Self()->FRefused;
        return SQLITE_FULL;
      }
      return Real(f)->pMethods->xWrite(Real(f), buffer, amount, offset);
    };
    self->FMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return Real(f)->pMethods->xTruncate(Real(f), size);
    };
    self->FMethods.xSync = [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
    self->FMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return Real(f)->pMethods->xFileSize(Real(f), size);
    };
    self->FMethods.xLock = [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); };
    self->FMethods.xUnlock = [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); };
    self->FMethods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
    };
    self->FMethods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    };
    self->FMethods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    self->FMethods.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    };
    self->FMethods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
    };
    self->FMethods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
    };
    self->FMethods.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
    self->FMethods.xShmUnmap = [](sqlite3_file* f, int remove) {
      return Real(f)->pMethods->xShmUnmap(Real(f), remove);
    };
    self->FMethods.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
      return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
    };
    self->FMethods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
      return Real(f)->pMethods->xUnfetch(Real(f), offset, page);
    };
    file->pMethods = &self->FMethods;
    return rc;
  }

  std::string FFolder;
  sqlite3_int64 FRoom = 0;
  int FRefused = 0;
  sqlite3_vfs* FReal = nullptr;
  sqlite3_vfs FVfs{};
  sqlite3_io_methods FMethods{};
};
