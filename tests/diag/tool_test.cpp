// QVDIAG's other commands and its arguments: the log as the utility writes it, the lint of the
// fixture translation files, and the usage line for arguments it does not take.
#include "diagtest.h"

namespace {

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    product.AddProgram();
    product.Copy(DiagProgramPath(), "QVDIAG.EXE");
    settings.SetEngine(WantedValue::Absent(), WantedValue::Absent(), WantedValue::Absent());
  }

  void ExpectLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      EXPECT_NE(product.output.find(line), std::string::npos) << line << "\nin:\n"
                                                              << product.output;
    }
  }

  SavedSettings settings;
  ProductFolder product;
};

TEST_F(Tool, LogShowsThePathTheLimitEachTagsSwitchAndTheLastLines) {
  settings.SetLogging(true);
  settings.Set(kLoggingKey, "OCRMGR", WantedValue::Text("0"));
  settings.Set(std::string(kProductKey) + "\\Debug", "LogFileLimit", WantedValue::Text("2048"));
  product.Copy(EnginePath("engine_v2"), "qvocr30.dll");
  EXPECT_EQ(product.Run(), 0u);
  EXPECT_EQ(product.Run("QVDIAG.EXE", "log"), 0u);
  ExpectLines({"Log file: " + product.folder + kLogFileName, "Limit:    2097152 bytes (2048 KiB",
               "from Debug\\LogFileLimit \"2048\" KiB in HKEY_CURRENT_USER",
               "QVWARMUP: on, from the section's default value \"1\" in HKEY_CURRENT_USER",
               "OCRMGR: off, from its own value \"0\" in HKEY_CURRENT_USER",
               // Asked first while the program registers itself, as in the utility: the answer
               // must come from the product's key, which needs the program's record by then.
               "UFILEW: on, from the section's default value",
               "Last lines:", "QVWARMUP preload stopped by ProxyException 7512"});
  // QVDIAG writes no line of its own: with the folder lookups' tag off too, reading the log
  // leaves it as it was.
  settings.Set(kLoggingKey, "UFILEW", WantedValue::Text("0"));
  const std::string before = product.Log();
  EXPECT_EQ(product.Run("QVDIAG.EXE", "log"), 0u);
  EXPECT_EQ(product.Log(), before);
}

TEST_F(Tool, LogWithoutAnyValueSaysNothingIsLogged) {
  settings.SetLogging(false);
  EXPECT_EQ(product.Run("QVDIAG.EXE", "log"), 0u);
  ExpectLines({"the file does not exist (yet)", "the default: Debug\\LogFileLimit is not set",
               "UFILEW: off, no value switches it on"});
}

TEST_F(Tool, TrnReportsWhatTheLoaderDoesWithEachLine) {
  const std::string problems = TranslationFixture("problems.trn");
  EXPECT_EQ(product.Run("QVDIAG.EXE", "trn \"" + problems + "\""), 1u);
  const std::string at = problems + ":";
  ExpectLines({
      at + "1: column 4 (\"xx\") is ignored: \"xx\" is not a language code",
      "skips its 2 text(s)",
      at + "3: key \"farewell\" has text in en but none in de",
      at + "4: column 2: \"\\q\" is no escape",
      at + "4: column 3: \"\\?\" is no escape",
      at + "5: column 2: \"\\,\" is no escape",
      at + "5: the importer cuts this line into 3 field(s) \"comma\", \"a\\,b\", \"c\", a "
           "spreadsheet into 4",
      "(a backslash protects the comma after it)",
      at + "6: the importer cuts this line into 4 field(s)",
      "a spreadsheet into 3 \"quote\", \"say \"hi\", ok\", \"sag\"",
      at + "11: the importer starts a line here, but a spreadsheet reads these bytes as part of "
           "the quoted field of the record on line 10",
  });
  // The quoted field over two physical lines is one field for both readers, and the lines after
  // it are counted from the file's own line breaks.
  EXPECT_EQ(product.output.find(at + "7:"), std::string::npos) << product.output;
  EXPECT_EQ(product.output.find(at + "9: the importer"), std::string::npos) << product.output;
}

TEST_F(Tool, TrnOfACleanFileAndOfFilesTheLoaderRefuses) {
  const std::string good = TranslationFixture("good.trn");
  EXPECT_EQ(product.Run("QVDIAG.EXE", "trn \"" + good + "\""), 0u);
  ExpectLines({"QVDIAG trn: 1 file(s), 0 finding(s)"});
  const std::string refused = TranslationFixture("refused.trn");
  EXPECT_EQ(product.Run("QVDIAG.EXE", "trn \"" + refused + "\" absent.trn"), 1u);
  ExpectLines({refused + ": the loader refuses the file: Exception 1008 from .\\TranslationFile",
               "absent.trn: no such file: the loader skips it"});
}

TEST_F(Tool, ArgumentsItDoesNotTakeGiveTheUsageAndStatus2) {
  for (const char* arguments : {"bogus", "check --xml", "check --json more", "log more", "trn"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(product.Run("QVDIAG.EXE", arguments), 2u);
    EXPECT_EQ(product.output.compare(0, 13, "usage: QVDIAG"), 0) << product.output;
    EXPECT_NE(product.output.find("  5  check: not an engine"), std::string::npos);
  }
}

}  // namespace
