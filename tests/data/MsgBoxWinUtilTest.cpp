/*
 * Checks the logic behind message boxes, printer setup, version files, temporary files and the
 * program's globals, with no window shown. Tables of cases drive the layout and version rules, and
 * dialogs go to a null service that records each call and answers in the user's place. The version
 * tests write a small text file beside a program path in a temporary folder; the program itself is
 * never made. The installed service, ProgramVersion and InstallMode are shared by the whole
 * process, so a test that changes one puts it back for the tests after it.
 */
#include "data/Globals.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/WinUtil.h"

#include <QTemporaryDir>

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace {

// ---- message box -----------------------------------------------------------

struct LayoutCase {
  int Kind;
  TMsgDlgButtons Asked;
  TMsgIcon Icon;
  // The set the box ends up with, which can differ from the one asked for.
  TMsgDlgButtons Shown;
};

// A set with Yes gains No and keeps Cancel, so Yes+Cancel is shown as Yes+No+Cancel. Cancel with
// No but without Yes becomes OK+Cancel, and No alone becomes Yes+No. Abort, Retry and Ignore are
// dropped, which leaves OK when nothing else was asked; Help is kept beside whatever results. A
// kind outside the known ones, such as 7 or -1, gets no icon.
TEST(MsgBoxLayout, KindsAndButtonSets) {
  const LayoutCase cases[] = {
      {0, mbOK, TMsgIcon::Warning, mbOK},
      {4, mbOK, TMsgIcon::Warning, mbOK},
      {1, mbOK, TMsgIcon::Error, mbOK},
      {2, mbOK, TMsgIcon::Information, mbOK},
      {3, mbYes | mbNo, TMsgIcon::Question, mbYes | mbNo},
      {7, mbOK, TMsgIcon::None, mbOK},
      {-1, mbOK, TMsgIcon::None, mbOK},
      {2, 0, TMsgIcon::Information, mbOK},                                  // empty set: OK alone
      {3, mbYes | mbCancel, TMsgIcon::Question, mbYes | mbNo | mbCancel},   // Yes+Cancel
      {3, mbYes | mbNo | mbCancel, TMsgIcon::Question, mbYes | mbNo | mbCancel},
      {3, mbNo | mbCancel, TMsgIcon::Question, mbOK | mbCancel},   // no Yes: OK/Cancel
      {3, mbOK | mbCancel, TMsgIcon::Question, mbOK | mbCancel},
      {3, mbNo, TMsgIcon::Question, mbYes | mbNo},
      {3, mbYes, TMsgIcon::Question, mbYes | mbNo},
      {0, mbAbort | mbRetry | mbIgnore, TMsgIcon::Warning, mbOK},   // other flags ignored
      {0, mbOK | mbHelp, TMsgIcon::Warning, mbOK | mbHelp},
      {0, mbYes | mbCancel | mbHelp, TMsgIcon::Warning, mbYes | mbNo | mbCancel | mbHelp},
  };
  for (const auto& c : cases) {
    TMsgBoxLayout layout = MsgBoxLayout(c.Kind, c.Asked);
    EXPECT_EQ(layout.Icon, c.Icon) << "kind " << c.Kind << " buttons " << c.Asked;
    EXPECT_EQ(layout.Buttons, c.Shown) << "kind " << c.Kind << " buttons " << c.Asked;
  }
}

TEST(MsgBox, ShownThroughTheServiceAndResultsKeptInRange) {
  // Results from 1 to 7 pass unchanged; 0 and 8, just outside the range, both give 0.
  for (int raw : {-3, 0, 8, 100}) EXPECT_EQ(MsgBoxResult(raw), 0) << raw;
  for (int raw = 1; raw <= 7; ++raw) EXPECT_EQ(MsgBoxResult(raw), raw);

  TNullDialogService service;
  InstallDialogService(&service);
  // No answer has been set yet, so the null service replies Cancel.
  EXPECT_EQ(ShowMsgBox("Delete", "Delete the request?", mtConfirmation, 0, mbYes | mbNo | mbCancel), mrCancel);
  service.SetMessageAnswer(mrYes);
  EXPECT_EQ(ShowMsgBox("Delete", "Delete the request?", mtConfirmation, 0, mbYes | mbCancel), mrYes);
  // The service is a local of this test, so it is taken out before it goes out of scope; its
  // record can still be read afterwards.
  InstallDialogService(nullptr);
  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Caption, "Delete");
  EXPECT_EQ(calls[1].Icon, TMsgIcon::Question);
  // The second call asked for Yes+Cancel; the No recorded here shows that the layout rules ran
  // before the service was called.
  EXPECT_EQ(calls[1].Buttons, mbYes | mbNo | mbCancel);
}

TEST(PrinterSetup, WithoutAGuiKeepsTheOrientation) {
  TNullDialogService service;
  InstallDialogService(&service);
  // Starts as landscape, so a setup that forced portrait would show.
  bool portrait = false;
  EXPECT_TRUE(ExecutePrinterSetup(portrait));
  EXPECT_FALSE(portrait);
  InstallDialogService(nullptr);
  ASSERT_EQ(service.Calls().size(), 1u);
  EXPECT_EQ(service.Calls()[0].Dialog, "PrinterSetup");
}

// ---- versions --------------------------------------------------------------

TEST(WinUtil, VersionTextPackingAndComparing) {
  EXPECT_EQ(VersionToText(TFileVersion::Make(4, 0, 2, 0)), "4.0.2");
  EXPECT_EQ(VersionToText(TFileVersion::Make(4, 0, 2, 17)), "4.0.2.17");
  // Each part is packed into one byte, so 300 (0x12C) keeps its low byte 0x2C, which is 44.
  EXPECT_EQ(PackedVersion(TFileVersion::Make(4, 0, 2, 300)) & 0xFF, 44);
  EXPECT_EQ(PackedVersion(TFileVersion::Make(4, 1, 2, 3)), 0x04010203);
  // 200 is 0xC8 and sets the top bit; the cast compares the bits without a sign.
  EXPECT_EQ(uint32_t(PackedVersion(TFileVersion::Make(200, 0, 0, 0))), 0xC8000000u);

  TFileVersion v = TFileVersion::Make(4, 0, 2, 17);
  struct CompareCase {
    TFileVersion Given;
    // 1 when Given is newer than v, -1 when it is older, 0 when they are equal.
    int Expected;
  };
  const CompareCase cases[] = {
      {TFileVersion::Make(4, 0, 2, 17), 0},
      {TFileVersion::Make(4, 0, 2, 18), 1},   // equal high part: low part decides
      {TFileVersion::Make(4, 0, 1, 65535), -1},
      {TFileVersion::Make(4, 1, 0, 0), 1},
      {TFileVersion::Make(3, 65535, 65535, 65535), -1},
      {TFileVersion::Make(40000, 0, 0, 0), 1},   // unsigned: no sign trouble
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareVersion(c.Given.FileVersionMS, c.Given.FileVersionLS, v), c.Expected) << VersionToText(c.Given);
}

TEST(WinUtil, VersionFiles) {
  QTemporaryDir dir;
  std::string program = dir.filePath("Kestro").toStdString();
  TFileVersion version;
  try {
    // With no version file the message differs from the one for a file that cannot be understood.
    GetVersionInfo(program, version);
    FAIL() << "no version file accepted";
  } catch (const EVersionInfo& e) {
    EXPECT_STREQ(e.what(), "No Data Available");
  }
  struct FileCase {
    const char* Text;
    const char* Flags;   // nullptr: "Error retrieving version info"
    const char* Version;
  };
  // FileVersion needs four numbers, each fitting 16 bits, so 70000 is refused. FileFlags may be
  // missing, and is read as decimal or hex: 3 is bits 1 and 2, Debug and Pre-release, and 0x3F
  // sets all six named flags.
  const FileCase cases[] = {
      {"FileVersion=4.0.2.17\n", "", "4.0.2.17"},
      {"# built by the release script\nFileVersion = 5.1.0.0\nFileFlags=3\n", "Debug build, Pre-release build",
       "5.1.0"},
      {"FileVersion=1.2.3.4\nFileFlags=0x3F\n",
       "Debug build, Pre-release build, Patched build, Private build, InfoInferred, Special build", "1.2.3.4"},
      {"FileFlags=1\n", nullptr, ""},
      {"FileVersion=4.0.2\n", nullptr, ""},
      {"FileVersion=4.0.2.70000\n", nullptr, ""},
      {"FileVersion=a.b.c.d\n", nullptr, ""},
      {"garbage\n", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    // The unnamed stream closes at the end of the statement, so the text is on disk before it is
    // read; opening it again replaces the previous case's text.
    std::ofstream(VersionFileName(program)) << c.Text;
    try {
      std::string flags = GetVersionInfo(program, version);
      // Getting here means nothing was thrown. The assert ends the test before a null Flags could
      // be compared as a string.
      ASSERT_NE(c.Flags, nullptr) << c.Text;
      EXPECT_EQ(flags, c.Flags);
      EXPECT_EQ(VersionToText(version), c.Version);
    } catch (const EVersionInfo& e) {
      EXPECT_EQ(c.Flags, nullptr) << c.Text;
      EXPECT_STREQ(e.what(), "Error retrieving version info");
    }
  }
}

TEST(WinUtil, IsNewerVersionComparesWithTheProgram) {
  QTemporaryDir dir;
  std::string program = dir.filePath("Kestro").toStdString();
  TFileVersion saved = ProgramVersion;
  ProgramVersion = TFileVersion::Make(4, 0, 2, 17);
  // A missing version file counts as not newer, where GetVersionInfo would throw.
  EXPECT_FALSE(IsNewerVersion(program));   // no version information
  std::ofstream(VersionFileName(program)) << "FileVersion=4.0.3.0\n";
  EXPECT_TRUE(IsNewerVersion(program));
  std::ofstream(VersionFileName(program)) << "FileVersion=4.0.2.17\n";
  EXPECT_FALSE(IsNewerVersion(program));
  ProgramVersion = saved;
}

TEST(WinUtil, TempFileNamesAreUniquePrivateFiles) {
  QTemporaryDir dir;
  std::string folder = dir.path().toStdString();
  std::set<std::string> names;
  // Each name comes back with its file already made, empty and open to its owner alone, so a later
  // call cannot be given the same name.
  for (int i = 0; i < 20; ++i) {
    std::string name = MakeTempFileName(folder, "kst");
    EXPECT_EQ(name.rfind(folder + "/kst", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_THROW(MakeTempFileName(folder + "/missing", "kst"), std::runtime_error);
  // A prefix with a path in it is refused, as it would put the file outside the folder.
  EXPECT_THROW(MakeTempFileName(folder, "../kst"), std::runtime_error);
}

// ---- globals ---------------------------------------------------------------

TEST(Globals, AnUnchosenInstallModeCountsAsManual) {
  EXPECT_EQ(InstallMode, 0);
  EXPECT_EQ(EffectiveInstallMode(), 3);
  for (int mode : {1, 2, 3}) {
    InstallMode = mode;
    EXPECT_EQ(EffectiveInstallMode(), mode);
  }
  // Back to unchosen, the state this test itself expects at its start.
  InstallMode = 0;
}

TEST(Globals, InitAndFree) {
  EXPECT_EQ(AppTitle, "Pelmora Kestro");
  EXPECT_TRUE(InitGlobals());
  EXPECT_EQ(AppInfo.Company, "Pelmora Corporation");
  EXPECT_EQ(ToolbarSizeHint, "Sets the toolbar to large or standard buttons");
  ASSERT_NE(AppInfo.Registry, nullptr);
  ASSERT_NE(ChangedIDs, nullptr);
  EXPECT_TRUE(ChangedIDs->MainHandled);
  EXPECT_TRUE(ChangedIDs->WorkHandled);
  EXPECT_EQ(HintTiming.Pause, 400);
  EXPECT_EQ(HintTiming.HidePause, 10000);
  // Filled by hand so that the check after FreeGlobals shows the list was emptied.
  DefaultColumns = {"_ID", "_Title"};
  FreeGlobals();
  EXPECT_EQ(AppInfo.Registry, nullptr);
  EXPECT_EQ(ChangedIDs, nullptr);
  EXPECT_EQ(SystemSettings, nullptr);
  EXPECT_TRUE(DefaultColumns.empty());
  EXPECT_EQ(TemplateInfo.PrintTemplate, "Default.htm");
  EXPECT_TRUE(TemplateInfo.MailImages);
}

}   // namespace
