/*
 * Checks four platform services against real files in temporary folders: scripted dialog answers,
 * an ini-backed settings store, owner-only folders and files that are written whole or not at all.
 * Most tests act, then look again from outside the object, by reopening the ini file, reading mode
 * bits or listing the folder, so that what reached the disk is judged and not what the object
 * remembers. The installed dialog service and the private folder override are shared by the whole
 * process, so the tests that set them put them back before their own locals are destroyed.
 */
#include "platform/DialogService.h"
#include "platform/PrivateFolder.h"
#include "platform/RegistryIni.h"
#include "platform/WholeFile.h"

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a symbolic link is judged itself and not the folder it points to. The mask keeps
// only the nine permission bits: a folder's type bits are dropped, and 0700 can be compared
// directly.
int ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return int(info.st_mode & 0777);
}

// --- dialog service -------------------------------------------------------

struct NullAnswerCase {
  // A bit set of the buttons on show; Configured is the answer set beforehand, with mrNone for no
  // preference.
  TMsgDlgButtons Buttons;
  int Configured;
  int Expected;
};

// With no usable configured answer the least committing button on show wins: Cancel before No, and
// OK only when neither is there. For example, Yes, No and Cancel give mrCancel, while Yes and No
// give mrNo. With no buttons at all the result is mrNone.
TEST(NullDialogService, AnswersWithoutWaiting) {
  const NullAnswerCase cases[] = {
      {mbOK, mrNone, mrOk},
      {mbOK | mbCancel, mrNone, mrCancel},
      {mbYes | mbNo, mrNone, mrNo},
      {mbYes | mbNo | mbCancel, mrNone, mrCancel},
      {mbYes | mbNo | mbCancel, mrYes, mrYes},
      {mbYes | mbNo, mrOk, mrNo},   // configured answer not on show: ignored
      {mbOK | mbHelp, mrNone, mrOk},
      {0, mrNone, mrNone},
  };
  TNullDialogService service;
  for (const auto& c : cases) {
    // Set on every pass, mrNone included, because one service object serves all the cases: the
    // mrYes of the fifth case would otherwise still be configured for the seventh.
    service.SetMessageAnswer(c.Configured);
    EXPECT_EQ(service.MessageBox({"Caption", "Text", TMsgIcon::Question, c.Buttons}), c.Expected)
        << "buttons " << c.Buttons << " configured " << c.Configured;
  }
  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  EXPECT_EQ(calls[0].Dialog, "MessageBox");
  EXPECT_EQ(calls[0].Caption, "Caption");
  EXPECT_EQ(calls[0].Text, "Text");
  EXPECT_EQ(calls[0].Icon, TMsgIcon::Question);
  // Index 4 is the case where the configured mrYes was on show, so the log holds the answer given
  // and not the default mrCancel.
  EXPECT_EQ(calls[4].Result, mrYes);
}

TEST(NullDialogService, OtherDialogsAreCancelledUnlessAnswered) {
  TNullDialogService service;
  bool portrait = false;
  EXPECT_FALSE(service.PrinterSetup(portrait, 162));
  // A cancelled dialog must leave the caller's variables alone; the font below is checked for the
  // same reason.
  EXPECT_FALSE(portrait);
  EXPECT_FALSE(service.OpenFileName({"Open", "/tmp", "", ""}).has_value());
  TFontChoice font{"Mono", 10, false, false};
  EXPECT_FALSE(service.ChooseFont("Font", font));
  EXPECT_EQ(font.Family, "Mono");
  // One file answer serves both the save dialog and the folder dialog, so it is not used up by the
  // first call.
  service.SetFileAnswer("/tmp/chosen.txt");
  EXPECT_EQ(service.SaveFileName({"Save", "", "x.txt", ""}).value(), "/tmp/chosen.txt");
  EXPECT_EQ(service.SelectFolder("Folder", "/").value(), "/tmp/chosen.txt");
  // Cancelled dialogs are logged too: three cancelled and two answered make five.
  EXPECT_EQ(service.Calls().size(), 5u);
  service.ClearCalls();
  EXPECT_TRUE(service.Calls().empty());
}

TEST(DialogService, InstalledServiceReplacesTheNullOne) {
  TNullDialogService mine;
  EXPECT_EQ(&DialogService(), &NullDialogService());
  InstallDialogService(&mine);
  DialogService().MessageBox({"a", "b", TMsgIcon::None, mbOK});
  // Must come before the end of the test, since the service is used through its address and mine
  // is a local object. Installing null brings the built-in service back.
  InstallDialogService(nullptr);
  EXPECT_EQ(mine.Calls().size(), 1u);
  EXPECT_EQ(&DialogService(), &NullDialogService());
}

// --- registry stand-in ----------------------------------------------------

TEST(RegistryIni, SectionCallsRoundTrip) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string file = dir.filePath("reg.ini").toStdString();
  {
    // The writer lives in its own block and is saved with UpdateFile, so the reads below come from
    // a second object that knows only the file.
    TRegistryIni reg(file);
    reg.WriteString("KestroView", "Caption", "Work, requests; and = signs");
    reg.WriteInteger("KestroView", "Top", -12);
    reg.WriteBool("KestroView", "Maximized", true);
    reg.WriteFloat("KestroView", "Stamp", 46000.25);
    reg.WriteString("Tabs.Style", "Font", "Sans");
    reg.UpdateFile();
  }
  TRegistryIni reg(file);
  EXPECT_EQ(reg.ReadString("KestroView", "Caption", ""), "Work, requests; and = signs");
  EXPECT_EQ(reg.ReadInteger("KestroView", "Top", 0), -12);
  EXPECT_TRUE(reg.ReadBool("KestroView", "Maximized", false));
  EXPECT_DOUBLE_EQ(reg.ReadFloat("KestroView", "Stamp", 0), 46000.25);
  EXPECT_EQ(reg.ReadString("KestroView", "Missing", "dflt"), "dflt");
  EXPECT_EQ(reg.ReadInteger("KestroView", "Caption", 7), 7);   // not a number: default
  EXPECT_TRUE(reg.ValueExists("KestroView", "Top"));
  EXPECT_TRUE(reg.SectionExists("Tabs.Style"));
  // Caption, Top, Maximized and Stamp; asking for the absent name above with a default did not add
  // it.
  EXPECT_EQ(reg.ReadSection("KestroView").size(), 4u);
  EXPECT_EQ(reg.ReadSections().size(), 2u);
  EXPECT_EQ(reg.ReadSectionValues("Tabs.Style"), std::vector<std::string>{"Font=Sans"});
  reg.WriteString("Tabs.Style", "Flag", "5");
  EXPECT_TRUE(reg.ReadBool("Tabs.Style", "Flag", false));   // any non-zero integer is true
  reg.DeleteKey("KestroView", "Top");
  EXPECT_FALSE(reg.ValueExists("KestroView", "Top"));
  reg.EraseSection("KestroView");
  EXPECT_FALSE(reg.SectionExists("KestroView"));
  EXPECT_TRUE(reg.SectionExists("Tabs.Style"));
}

TEST(RegistryIni, SectionsListTheirValuesInWriteOrder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string file = dir.filePath("reg.ini").toStdString();
  using TNames = std::vector<std::string>;
  {
    TRegistryIni reg(file);
    // Default columns are the names of this section, in the order written.
    for (const char* field : {"_ID", "Title_", "Status_", "Assigned, To", "Area"})
      reg.WriteInteger("Log:DefaultColumns", field, 80);
    reg.WriteString("Log:DefaultColumns", "_ID", "60");   // a rewrite keeps the place
    // The order is checked twice, here from the object that wrote it and again after reopening,
    // because it has to be stored in the file as well.
    EXPECT_EQ(reg.ReadSection("Log:DefaultColumns"), (TNames{"_ID", "Title_", "Status_", "Assigned, To", "Area"}));
    reg.UpdateFile();
  }
  TRegistryIni reg(file);
  EXPECT_EQ(reg.ReadSection("Log:DefaultColumns"), (TNames{"_ID", "Title_", "Status_", "Assigned, To", "Area"}));
  EXPECT_EQ(reg.ReadSectionValues("Log:DefaultColumns").front(), "_ID=60");
  reg.DeleteKey("Log:DefaultColumns", "Title_");
  reg.WriteInteger("Log:DefaultColumns", "Title_", 90);   // written again: now last
  EXPECT_EQ(reg.ReadSection("Log:DefaultColumns"), (TNames{"_ID", "Status_", "Assigned, To", "Area", "Title_"}));
  EXPECT_EQ(reg.ReadSections(), TNames{"Log:DefaultColumns"});
  for (const std::string& name : reg.ReadSection("Log:DefaultColumns")) reg.DeleteKey("Log:DefaultColumns", name);
  EXPECT_FALSE(reg.SectionExists("Log:DefaultColumns"));   // gone with its last value
  EXPECT_TRUE(reg.ReadSections().empty());

  // A section another program wrote lists its names alphabetically, after
  // the ones written here.
  std::string other = dir.filePath("other.ini").toStdString();
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // store opens the file.
  std::ofstream(other) << "[List]\nZeta=1\nBeta=2\n";
  TRegistryIni otherReg(other);
  otherReg.WriteString("List", "Alpha", "3");
  EXPECT_EQ(otherReg.ReadSection("List"), (TNames{"Alpha", "Beta", "Zeta"}));
  otherReg.WriteString("List", "Omega", "4");
  // Omega is what tells the rule apart from plain sorting: alphabetically it would stand between
  // Beta and Zeta, but as a name written here it comes before both.
  EXPECT_EQ(otherReg.ReadSection("List"), (TNames{"Alpha", "Omega", "Beta", "Zeta"}));
}

TEST(RegistryIni, NamesAreFoundWithoutRegardToCase) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TRegistryIni reg(dir.filePath("reg.ini").toStdString());
  reg.WriteInteger("KestroView", "Top", 10);
  reg.WriteInteger("KESTROVIEW", "top", 20);   // the same value, spelled as first written
  EXPECT_EQ(reg.ReadInteger("kestroview", "TOP", 0), 20);
  EXPECT_TRUE(reg.ValueExists("kestroVIEW", "tOP"));
  EXPECT_TRUE(reg.SectionExists("KESTROVIEW"));
  EXPECT_EQ(reg.ReadSections(), std::vector<std::string>{"KestroView"});
  EXPECT_EQ(reg.ReadSectionValues("kestroview"), std::vector<std::string>{"Top=20"});
  reg.DeleteKey("kestroview", "TOP");
  EXPECT_FALSE(reg.ValueExists("KestroView", "Top"));
  reg.WriteBool("Login", "AutomaticLogin", true);
  reg.EraseSection("LOGIN");
  EXPECT_FALSE(reg.SectionExists("Login"));
}

// --- private folder -------------------------------------------------------

TEST(PrivateFolder, CreatedOwnerOnlyAndTightened) {
  QTemporaryDir dir;
  // Neither a nor a/b exists yet, so the missing parents have to be made as well.
  std::string folder = dir.filePath("a/b/private").toStdString();
  EXPECT_EQ(EnsurePrivateFolder(folder), "");
  EXPECT_EQ(ModeOf(folder), 0700);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(EnsurePrivateFolder(folder), "");
  EXPECT_EQ(ModeOf(folder), 0700);
}

TEST(PrivateFolder, RefusesLinksAndFiles) {
  QTemporaryDir dir;
  std::string target = dir.filePath("target").toStdString();
  std::string link = dir.filePath("link").toStdString();
  std::string file = dir.filePath("file").toStdString();
  // The target is an acceptable folder by itself, so the refusal of the link below can only come
  // from its being a link.
  ASSERT_EQ(EnsurePrivateFolder(target), "");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::ofstream(file) << "x";
  EXPECT_NE(EnsurePrivateFolder(link), "");
  EXPECT_NE(EnsurePrivateFolder(file), "");
  EXPECT_NE(EnsurePrivateFolder(""), "");
}

TEST(PrivateFolder, OverrideAndTempSubFolder) {
  QTemporaryDir dir;
  std::string folder = dir.filePath("kestro").toStdString();
  SetPrivateUserFolder(folder);
  EXPECT_EQ(PrivateUserFolder(), folder);
  EXPECT_EQ(PrivateTempFolder(), folder + "/tmp");
  // Nothing else here makes the tmp folder, so asking for its path must have created it,
  // owner-only like its parent.
  EXPECT_EQ(ModeOf(folder + "/tmp"), 0700);
  // Replaces the override while the temporary folder still exists; later callers in this process
  // would otherwise be given a path that is deleted with dir.
  SetPrivateUserFolder("");
}

// --- files written whole ---------------------------------------------------

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A write the system refuses (/dev/full answers every write "No space left
// on device") is told at the first write that reaches the system, with the
// system's reason and the file's name, and so is every later one.
TEST(FileWriter, TellsTheFirstFailedWriteWithTheSystemsReason) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TFileWriter writer("/dev/full");
  const std::string piece(1000, 'x');
  int written = 0;
  try {
    // The counter moves only after a write returns, so it holds the number of pieces accepted
    // before the failure. At most 9 means that the tenth piece, 10,000 bytes in, is the last that
    // may report it.
    for (; written < 100; ++written) writer.Write(piece);
    ADD_FAILURE() << "no failure";
  } catch (const EFileWriteError& error) {
    EXPECT_EQ(error.Path(), "/dev/full");
    EXPECT_EQ(error.Reason(), std::strerror(ENOSPC));
    EXPECT_EQ(std::string(error.what()), "Cannot write file /dev/full: " + std::string(std::strerror(ENOSPC)));
  }
  EXPECT_LE(written, 9) << "told one buffer after the bytes at the latest";
  EXPECT_TRUE(writer.Failed());
  EXPECT_THROW(writer.Write(piece), EFileWriteError);
  // Closing must fail as well, or a caller that looks only at the close would take the file for
  // complete.
  EXPECT_THROW(writer.Close(true), EFileWriteError);
}

// A part file takes the name only when committed, with the mode of the file
// it replaces, and leaves nothing hidden beside it; one dropped (a failed or
// cancelled write) leaves the old file as it was.
TEST(PartFile, ReplacesTheFileOnlyWhenCommittedAndKeepsItsMode) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("report.csv").toStdString();
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0640);
  auto hidden = [&] {
    // Counts the part files by their name, a dot and the final name followed by another dot. They
    // are looked for in the target's own folder.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path().toStdString()))
      if (entry.path().filename().string().rfind(".report.csv.", 0) == 0) ++count;
    return count;
  };
  {
    TPartFile part(path);
    part.Write("new");
    EXPECT_EQ(hidden(), 1);
    part.Drop();
  }
  EXPECT_EQ(ReadAll(path), "old");
  EXPECT_EQ(hidden(), 0);
  {
    TPartFile part(path);
    part.Write(std::string(20000, 'n'));
    // The 20,000 bytes may already be partly on disk, but readers of the final name must see the
    // old content until Commit.
    EXPECT_EQ(ReadAll(path), "old");
    part.Commit();
  }
  EXPECT_EQ(ReadAll(path), std::string(20000, 'n'));
  EXPECT_EQ(ModeOf(path), 0640);
  EXPECT_EQ(hidden(), 0);
  // A file that cannot be made says why.
  try {
    // The constructor itself has to throw: the parent folders are not created for the caller, and
    // the reason is the system's text for a missing path.
    TPartFile part(dir.filePath("no/such/folder/x.pdf").toStdString());
    ADD_FAILURE() << "made";
  } catch (const EFileWriteError& error) {
    EXPECT_EQ(error.Reason(), std::strerror(ENOENT));
  }
}

}   // namespace
