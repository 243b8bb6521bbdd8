// The entry table, the string table, creating setups from defaults and from a profile, the
// escape interface and the options it keeps in the profile.
#include "filter_fixture.h"

namespace ir::filter::test {
namespace {

// Drives the filter's entry points as a host would: looks them up in the entry table, creates a
// setup, reads its record through the locked handle, changes options by escape codes and destroys
// the handle. Options reach the record from built-in defaults, from a profile section or from an
// escape. An escape whose last argument is 1 also writes the option to the profile, where the next
// setup created from that section finds it. Tests that use a profile must therefore write it
// before they call xCreateSetup.
template <typename Fn>
void *asAddress(Fn fn) {
  void *address = nullptr;
  // A function pointer has no static_cast to void *, so its bits are copied; this relies on both
  // kinds of pointer having the same size.
  std::memcpy(&address, &fn, sizeof address);
  return address;
}

TEST(EntryTable, HoldsTheEightNamedEntries) {
  LibraryRecord record{};
  LibraryEntry *table = fltLoadPointers(&record);
  ASSERT_EQ(record.entry_count, 8);
  ASSERT_EQ(record.entries, table);
  const char *names[] = {"ImportFile",  "CreateSetup",         "DestroySetup", "EditSetup",
                         "EscapeSetup", "QMXGetFilterVersion", "GetFileInfo",  "szDLLName"};
  // In the same order as the names. The last entry is a data buffer and not a function, so it
  // needs no conversion.
  void *addresses[] = {asAddress(&ImportFile),    asAddress(&xCreateSetup),
                       asAddress(&xDestroySetup), asAddress(&xEditSetup),
                       asAddress(&xEscapeSetup),  asAddress(&QMXGetFilterVersion),
                       asAddress(&GetFileInfo),   libraryPathBuffer()};
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(table[i].name, names[i]);
    // The ids follow the table order, from 1001 for ImportFile to 1008 for szDLLName.
    EXPECT_EQ(table[i].id, 1001 + i);
    EXPECT_EQ(table[i].address, addresses[i]) << names[i];
  }
  EXPECT_EQ(UnxGetProcAddr(&record, "GetFileInfo"), asAddress(&GetFileInfo));
  // Without a record to fill, the call still returns the same table.
  EXPECT_EQ(fltLoadPointers(nullptr), table);
  EXPECT_EQ(dummy_function(), 0);
  EXPECT_EQ(QMXGetFilterVersion(), 134217732);
  EXPECT_EQ(GetOptionsSize(), 64);
}

TEST(StringTable, CopiesTextsAndFallsBack) {
  char buffer[144];
  EXPECT_EQ(LoadString(nullptr, 7, buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "Font");
  // An unknown id returns 0 but still fills the buffer with the fallback text, so a caller cannot
  // take 0 to mean an empty buffer.
  EXPECT_EQ(LoadString(nullptr, 5024, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "Not Defined");
  std::memset(buffer, '#', sizeof buffer);
  // Three bytes of room receive "Dri" and no terminator, and the fourth byte keeps its '#'. The
  // result, 6, is larger than what was stored, so it must not be used as an index into a short
  // buffer.
  EXPECT_EQ(LoadString(nullptr, 4, buffer, 3), 6u);
  EXPECT_EQ(std::string(buffer, 4), "Dri#");
}

TEST(CreateSetup, UsesDefaultsWithoutAProfile) {
  profileFolder();
  int module = 0;
  MemHandle handle = xCreateSetup(&module, nullptr, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GlobalSize(handle), 64u + 18808u);
  const auto &setup = *static_cast<SetupRecord *>(GlobalLock(handle));
  EXPECT_EQ(setup.magic, 0xFFEEDDCCu);
  EXPECT_EQ(setup.options.output_format, 13);
  EXPECT_EQ(setup.options.resolution, 2);
  EXPECT_EQ(setup.options.transform, 0);
  EXPECT_STREQ(setup.colour_table_source, "FILE");
  EXPECT_STREQ(setup.mode_name, "IR_PCD.0");
  EXPECT_STREQ(setup.profile_file, "");
  EXPECT_STREQ(szFilterName, "IR_PCD");
  EXPECT_EQ(hInst, &module);
  EXPECT_EQ(xDestroySetup(handle), 0);
  EXPECT_EQ(xDestroySetup(nullptr), -7);
  EXPECT_EQ(xEditSetup(), 0);
}

TEST(EscapeSetup, SetsOptionsFromEscapeValues) {
  struct Case {
    int32_t code, value;
    int32_t format, transform, resolution;
  };
  // Each row gives the code and value, then the format, transform and resolution expected
  // afterwards. Values of codes 22 and 23 are translated, not stored as given: format value 2
  // becomes 11 and transform value 3 becomes 7. Code 24 stores 5 and 6 unchanged, while 0 and 7
  // end at the starting resolution, 2.
  const Case cases[] = {{22, 0, 10, 0, 2}, {22, 1, 13, 0, 2}, {22, 2, 11, 0, 2}, {22, 3, 13, 0, 2},
                        {22, 4, 13, 0, 2}, {23, 3, 13, 7, 2}, {23, 1, 13, 4, 2}, {23, 7, 13, 6, 2},
                        {23, 8, 13, 0, 2}, {24, 0, 13, 0, 2}, {24, 5, 13, 0, 5}, {24, 6, 13, 0, 6},
                        {24, 7, 13, 0, 2}};
  for (const Case &c : cases) {
    // A fresh context for each row keeps one escape from affecting the next. The arguments run
    // format, resolution, transform, unlike the row's order of format, transform, resolution.
    ImportContext import(13, 2, 0);
    EXPECT_EQ(xEscapeSetup(import.handle(), c.code, 4, const_cast<int32_t *>(&c.value), nullptr, 0),
              0);
    const SetupOptions &o = import.setup().options;
    EXPECT_EQ(std::vector<int32_t>({o.output_format, o.transform, o.resolution}),
              (std::vector<int32_t>{c.format, c.transform, c.resolution}))
        << "escape " << c.code << " value " << c.value;
  }
}

TEST(EscapeSetup, SetsTheSourceCallbackAndHostByte) {
  ImportContext import;
  int marker = 0;
  // A size of 4 is too short for the callback's 8-byte pointer: the field stays null, yet the call
  // returns 0.
  EXPECT_EQ(xEscapeSetup(import.handle(), 81, 4, &marker, nullptr, 0), 0);
  EXPECT_EQ(import.setup().options.source_callback, nullptr);
  EXPECT_EQ(xEscapeSetup(import.handle(), 81, 8, &marker, nullptr, 0), 0);
  // The data pointer is itself the callback; it is not read through to find one.
  EXPECT_EQ(asAddress(import.setup().options.source_callback), &marker);
  uint8_t byte[8] = {0xC3, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(xEscapeSetup(import.handle(), 82, 8, byte, nullptr, 0), 0);
  // Of the eight bytes passed, the first alone ends up in the value.
  EXPECT_EQ(import.setup().options.escape82_value, 0xC3u);
  // An unknown code and a null handle return 0 too, so the result does not tell whether an option
  // was taken.
  EXPECT_EQ(xEscapeSetup(import.handle(), 99, 8, byte, nullptr, 1), 0);
  EXPECT_EQ(xEscapeSetup(nullptr, 22, 4, byte, nullptr, 0), 0);
}

TEST(EscapeSetup, LeavesARecordOfAnotherFilterAlone) {
  MemHandle foreign = GlobalAlloc(0x42, sizeof(SetupRecord));
  auto *record = static_cast<SetupRecord *>(GlobalLock(foreign));
  // The test never writes the magic that xCreateSetup puts in a record, which is what makes this
  // one foreign. On a setup of this filter, code 22 with value 2 would turn the 77 into 11.
  record->options.output_format = 77;
  const int32_t value = 2;
  EXPECT_EQ(xEscapeSetup(foreign, 22, 4, const_cast<int32_t *>(&value), nullptr, 1), 0);
  EXPECT_EQ(record->options.output_format, 77);
  GlobalFree(foreign);
}

// The first section maps section names to mode names, and "~Mode" names the section expected when
// the host asks for none. Plain and *Fast share mode 3 so that a search by mode has to choose
// between them, and mode 4 has a "~" key alone.
const char *kProfile =
    "[IR_PCD]\n"
    "~Mode=Photo\n"
    "Photo=IR_PCD.1\n"
    "Plain=IR_PCD.3\n"
    "*Fast=IR_PCD.3\n"
    "~Hidden=IR_PCD.4\n"
    "\n"
    "[Photo]\n"
    "Driver=IR_PCD.1\n"
    "ColorTableSource=PROFILE\n"
    "Color[000]=(300, 20, 30), \"X\"\n"
    "Color[001]=(1, 2, 3), \"Blue sky\"\n"
    "Color[002]=(9, 8)\n"
    "Font[001]=Helv ,roman,\"Times New Roman\"\n"
    "Font[002]=\"\"Quoted\",x,Text\n"  // the profile takes off one leading quote

    "OutputFormat=10\n"
    "Resolution=3\n"
    "Transform=4\n"
    "\n"
    "[*Fast]\n"
    "Driver=IR_PCD.3\n"
    "ColorTableSource=file\n"
    "Resolution=1\n"
    "\n"
    "[Plain]\n"
    "Driver=IR_PCD.3\n"
    "\n"
    "[Empty]\n"
    "Other=1\n";

// Tests pass different file names, so options persisted by one do not show up in another's
// profile.
std::string writeProfile(const std::string &name) {
  const std::string path = profileFolder() + "/" + name;
  writeText(path, kProfile);
  return path;
}

TEST(CreateSetup, LoadsTheModeSectionOfTheProfile) {
  writeProfile("filter_test.ini");
  MemHandle handle = xCreateSetup(nullptr, "filter_test.ini", nullptr);
  ASSERT_NE(handle, nullptr);
  const auto &setup = *static_cast<SetupRecord *>(GlobalLock(handle));
  EXPECT_STREQ(setup.profile_section, "Photo");
  EXPECT_STREQ(setup.mode_name, "IR_PCD.1");
  EXPECT_STREQ(setup.colour_table_source, "PROFILE");
  // The incomplete Color[002] is counted as well.
  ASSERT_EQ(setup.colour_count, 3u);
  EXPECT_EQ(setup.colours_in_use, 3u);
  // Components are kept as bytes, so the profile's 300 wraps to 300 - 256 = 44.
  EXPECT_EQ(std::vector<int>(setup.colour_table[0], setup.colour_table[0] + 3),
            (std::vector<int>{44, 20, 30}));
  EXPECT_STREQ(setup.colour_names[0], "X");
  EXPECT_STREQ(setup.colour_names[1], "Blue sky");
  // A value without blue keeps what it read and its old name.
  EXPECT_EQ(std::vector<int>(setup.colour_table[2], setup.colour_table[2] + 3),
            (std::vector<int>{9, 8, 0}));
  EXPECT_STREQ(setup.colour_names[2], "");
  // Font keys count from 001 but fill the table from index 0, whereas Color[000] is already index
  // 0. The first field gives the name, without its trailing blank, and the third gives the text.
  ASSERT_EQ(setup.font_count, 2u);
  EXPECT_STREQ(setup.font_names[0], "Helv");
  EXPECT_STREQ(setup.font_texts[0], "Times New Roman");
  // After the profile removes one quote the value still begins with another; the name then comes
  // out empty, but the third field is still read.
  EXPECT_STREQ(setup.font_names[1], "");
  EXPECT_STREQ(setup.font_texts[1], "Text");
  EXPECT_EQ(setup.options.output_format, 10);
  EXPECT_EQ(setup.options.resolution, 3);
  EXPECT_EQ(setup.options.transform, 4);
  xDestroySetup(handle);

  // A section without a "Driver" value makes no setup; a file colour table is not in use.
  EXPECT_EQ(xCreateSetup(nullptr, "filter_test.ini", "Empty"), nullptr);
  handle = xCreateSetup(nullptr, "filter_test.ini", "*Fast");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(static_cast<SetupRecord *>(GlobalLock(handle))->colours_in_use, 0u);
  // *Fast sets no OutputFormat, so the default 13 applies.
  EXPECT_EQ(static_cast<SetupRecord *>(GlobalLock(handle))->options.output_format, 13);
  xDestroySetup(handle);
}

TEST(EscapeSetup, PersistedOptionsAreWhatTheNextSetupLoads) {
  const std::string path = writeProfile("persist_test.ini");
  // Plain holds nothing but its Driver line, so options found there later must come from the
  // escapes below.
  MemHandle handle = xCreateSetup(nullptr, "persist_test.ini", "Plain");
  ASSERT_NE(handle, nullptr);
  const int32_t format = 0, transform = 3, resolution = 6, refused = 9;
  EXPECT_EQ(xEscapeSetup(handle, 22, 4, const_cast<int32_t *>(&format), nullptr, 1), 0);
  EXPECT_EQ(xEscapeSetup(handle, 23, 4, const_cast<int32_t *>(&transform), nullptr, 1), 0);
  EXPECT_EQ(xEscapeSetup(handle, 24, 4, const_cast<int32_t *>(&resolution), nullptr, 1), 0);
  // The refused 9 also returns 0 and must leave the 6 just stored, both in the record and in the
  // profile.
  EXPECT_EQ(xEscapeSetup(handle, 24, 4, const_cast<int32_t *>(&refused), nullptr, 1), 0);
  xDestroySetup(handle);

  const std::string text = readText(path);
  // The profile holds translated values, not escape values: format 0 is written as 10 and
  // transform 3 as 7. Loading does not translate them again.
  EXPECT_NE(text.find("OutputFormat=10"), std::string::npos) << text;
  EXPECT_NE(text.find("Transform=7"), std::string::npos) << text;
  EXPECT_NE(text.find("Resolution=6"), std::string::npos) << text;
  handle = xCreateSetup(nullptr, "persist_test.ini", "Plain");
  ASSERT_NE(handle, nullptr);
  const SetupOptions &o = static_cast<SetupRecord *>(GlobalLock(handle))->options;
  EXPECT_EQ(std::vector<int32_t>({o.output_format, o.transform, o.resolution}),
            (std::vector<int32_t>{10, 7, 6}));
  xDestroySetup(handle);
}

TEST(SetDriverMode, PrefersStarredSectionsAndFallsBackToTheModeName) {
  writeProfile("mode_test.ini");
  MemHandle handle = xCreateSetup(nullptr, "mode_test.ini", nullptr);
  ASSERT_NE(handle, nullptr);
  SetupRecord &setup = *static_cast<SetupRecord *>(GlobalLock(handle));
  // Plain comes first in the profile and has the same mode, yet the starred section wins. Its
  // options are loaded into the locked record at once, hence resolution 1.
  EXPECT_EQ(SetDriverMode(3, setup), 0);
  EXPECT_STREQ(setup.profile_section, "*Fast");
  EXPECT_STREQ(setup.mode_name, "IR_PCD.3");
  EXPECT_EQ(setup.options.resolution, 1);
  // "~" keys are never sections; an unknown mode only sets the name.
  EXPECT_EQ(SetDriverMode(4, setup), 1);
  EXPECT_STREQ(setup.mode_name, "IR_PCD.4");
  EXPECT_STREQ(setup.profile_section, "*Fast");
  xDestroySetup(handle);
}

TEST(ImportFile, CutsLongStringsToTheirFields) {
  DriverModule driver;
  useDriverFolder(true);
  ImportContext import(9);  // refused before anything is opened
  const std::string path(9000, 'p'), argument(300, 'a'), driverString(200, 'd');
  import.context().driver_strings[1] = driverString.c_str();
  // The same 300-character argument goes into both fields, so their different lengths afterwards
  // come from the field sizes alone.
  EXPECT_EQ(
      ImportFile(nullptr, argument.c_str(), argument.c_str(), path.c_str(), &import.context()), -1);
  const SetupRecord &setup = import.setup();
  // Each cut leaves room for the terminator: 9000 characters become 8191 in a field of 8192.
  EXPECT_EQ(std::strlen(setup.source_path), 8191u);
  EXPECT_EQ(std::strlen(setup.open_argument1), 143u);
  EXPECT_EQ(std::strlen(setup.open_argument2), 159u);
  EXPECT_STREQ(setup.driver_strings[0], "first");
  EXPECT_EQ(std::strlen(setup.driver_strings[1]), 143u);
  // The record points at the host's own structures instead of copying them, so they must outlive
  // its use. These fields are filled even though the import was refused with -1.
  EXPECT_EQ(setup.status_record, &import.status());
  EXPECT_EQ(setup.interpret_structure, &import.context());
  EXPECT_EQ(setup.driver_open_argument, 0x5151u);
  EXPECT_EQ(setup.status_range_end, 100);
}

}  // namespace
}  // namespace ir::filter::test
